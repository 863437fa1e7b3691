/*
 * Reads and writes whole files with raw POSIX calls, and answers type questions without throwing.
 * `read_file` and `write_file` loop over partial transfers and retry on `EINTR`. Each failure
 * comes back as the OS text alone. The `_follow` tests rely on `stat`, so they see through
 * symbolic links, and a failed `stat` reads as absent.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelgrin {

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string out;
    struct stat st{};
    // Reserves only for regular, non-empty files, since other kinds of file can report a size of 0
    // or one that means nothing here; the read loop works either way.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size));
    }
    char buf[32 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // `errno` is saved before `close`, which may change it.
            int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Status write_file(const fs::path& path, std::string_view bytes) {
    // Mode 0644 is further reduced by the process umask, and an existing file is truncated before
    // anything is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
        // A short write just moves the cursor forward; the loop runs until every byte has gone.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A failure reported by `close` counts as a failed write.
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
}

bool is_regular_file_follow(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_follow(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_follow(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> file_size_follow(const fs::path& path) {
    struct stat st{};
    // A failed `stat` of any kind, a dangling link included, gives no value.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace pelgrin
