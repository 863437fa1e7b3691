/*
 * Turns a generate request into a new session and a started generation. An upload is first checked
 * for a STEP header and given a cleaned name. It is then written into a directory under the
 * sessions root, which is created, opened without following links, checked for ownership and
 * emptied of all but ".step" files. A JSON body instead names a library chip to locate. Both
 * paths, and regenerate (which reuses the current session's name and directory), call
 * start_generation and answer with the state document.
 */
#include "serve/sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <vector>

#include "base/error.h"
#include "base/json_write.h"
#include "base/text.h"
#include "library/chip.h"
#include "serve/generation.h"
#include "serve/session.h"
#include "serve/state.h"

namespace pelgrin {

namespace {

constexpr std::string_view kEmptyBody = "empty body \xE2\x80\x94 POST a STEP file";
constexpr std::string_view kNotStep =
    "that does not look like a STEP file (no ISO-10303-21 header)";

// Decodes one UTF-8 sequence of valid text at `i`.
char32_t decode_at(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    // The lead byte sets the number of continuation bytes: 0xF0 and above gives 3, 0xE0 and above
    // 2, any other 1. For example, 0xE6 gives n = 2, the mask 0x3F >> 2 = 0x0F keeps its payload
    // bits, and each continuation byte adds its low 6 bits. Nothing is validated, so the text must
    // already be valid UTF-8, which utf8_lossy provides in clean_session_name.
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    i += n + 1;
    return cp;
}

// Unicode letters and digits, as the C library's UTF-8 character classes know them.
bool is_letter_or_digit(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    // Made once, on the first non-ASCII code point. If the locale can't be created, every
    // non-ASCII code point fails the test and later becomes '_'.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return false;
    return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// Returns the last path component without its final extension. For example, "archive.tar.gz" gives
// "archive.tar" and a leading-dot name such as ".hidden" stays whole. An empty last component
// (after a trailing slash) or ".." gives "upload".
std::string file_stem(std::string_view value) {
    auto slash = value.rfind('/');
    std::string_view last = slash == std::string_view::npos ? value : value.substr(slash + 1);
    if (last.empty() || last == "..") return "upload";
    auto dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
    return std::string(last);
}

Status owned_by_me(const struct stat& st, const std::filesystem::path& path) {
    if (st.st_uid != ::geteuid()) {
        return fail(path.string() + " is not owned by the current user");
    }
    return {};
}

// Makes sure the sessions root exists (created 0700) and belongs to this user. A root planted by
// someone else, or a link to one, is refused.
Status prepare_root(const std::filesystem::path& root) {
    // With an empty root, session directories are relative to the working directory, and nothing
    // is created or checked.
    if (!root.empty()) {
        std::error_code ec;
        // Errors here are dropped. A parent that can't exist shows up as the mkdir error below,
        // e.g. "Not a directory" when a parent is a regular file.
        if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
        struct stat link {
        }, target{};
        // Both the entry itself (lstat) and what it resolves to (stat) must belong to this user.
        // This refuses a link owned by someone else, a link to a foreign directory, and "/" for a
        // non-root user.
        if (::lstat(root.c_str(), &link) != 0) return fail(os_error_text(errno));
        if (::stat(root.c_str(), &target) != 0) return fail(os_error_text(errno));
        if (!S_ISDIR(target.st_mode)) return fail(os_error_text(ENOTDIR));
        if (auto s = owned_by_me(link, root); !s) return s;
        if (auto s = owned_by_me(target, root); !s) return s;
    }
    return {};
}

// Creates the session directory and opens it without following a link; refuses a directory of
// another user.
Result<int> open_session_dir(const std::filesystem::path& root, const std::filesystem::path& dir) {
    if (auto s = prepare_root(root); !s) return std::unexpected(s.error());
    // EEXIST is accepted so that a session name can be reused across uploads.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
    // A link in place of the session directory is refused here. O_NOFOLLOW on the open below
    // refuses one that appears between the two calls.
    if (S_ISLNK(st.st_mode)) return fail(dir.string() + " is a symbolic link");
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // Type and owner are checked on the open descriptor, so later writes through it reach the
    // directory that passed these checks. The caller must close the returned descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        int e = errno;
        ::close(fd);
        return fail(os_error_text(e != 0 ? e : ENOTDIR));
    }
    if (auto s = owned_by_me(st, dir); !s) {
        ::close(fd);
        return std::unexpected(s.error());
    }
    return fd;
}

// Deletes, as files, every entry that is not a ".step" model; failures are ignored.
void clean_session_dir(int dir_fd) {
    // closedir closes the descriptor fdopendir was given, so a duplicate is listed and dir_fd
    // stays open for unlinkat.
    int list_fd = ::dup(dir_fd);
    if (list_fd < 0) return;
    DIR* d = ::fdopendir(list_fd);
    if (d == nullptr) {
        ::close(list_fd);
        return;
    }
    // Names are collected first and removed only after the listing is closed, so deleting entries
    // does not disturb readdir.
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!is_valid_utf8(n) || !n.ends_with(".step")) doomed.emplace_back(n);
    }
    ::closedir(d);
    // With flag 0, unlinkat fails on directories, so subdirectories and their contents survive.
    for (const std::string& n : doomed) ::unlinkat(dir_fd, n.c_str(), 0);
}

Status write_model(int dir_fd, const std::string& file, std::string_view bytes) {
    // The file is opened relative to the checked directory descriptor, and O_TRUNC replaces an
    // earlier model. If a directory has this name, the open fails with EISDIR.
    int fd = ::openat(dir_fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    // A write may accept fewer bytes than asked. The loop advances past what was written and
    // retries after EINTR.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
}

Reply generate_from_library(std::string_view body) {
    Json value;
    try {
        value = Json::parse(body);
    } catch (const Json::exception& e) {
        std::string detail = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto close = detail.find("] "); detail.starts_with("[") && close != std::string::npos) {
            detail.erase(0, close + 2);
        }
        return json_error(400, "bad json: " + detail);
    }
    // A body that is not an object, an mpn that is missing or not a string, and an empty mpn all
    // get the same 400.
    if (!value.is_object()) return json_error(400, "missing mpn");
    auto it = value.find("mpn");
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return json_error(400, "missing mpn");
    }
    const std::string& mpn = it->get_ref<const std::string&>();
    auto chip = locate_chip(mpn);
    if (!chip) return json_error(404, chip.error().message);
    start_generation("library", mpn, chip->dir, *chip);
    return json_reply(state_document());
}

Reply generate_from_upload(const GenerateRequest& request) {
    // Both checks run before any directory is made, so a refused upload leaves the filesystem
    // untouched.
    if (request.body.empty()) return json_error(400, kEmptyBody);
    // Only the first 512 bytes are searched, so a header found only at offset 600 is refused.
    std::string head = utf8_lossy(request.body.substr(0, 512));
    if (head.find("ISO-10303") == std::string::npos) return json_error(400, kNotStep);

    std::string name = clean_session_name(request.x_filename);
    std::filesystem::path root = sessions_root();
    std::filesystem::path dir = root / name;
    auto dir_fd = open_session_dir(root, dir);
    if (!dir_fd) return json_error(500, "mkdir: " + dir_fd.error().message);
    // Stale renders from an earlier upload under the same name are removed. The new model ends in
    // ".step", so cleaning would keep it either way.
    clean_session_dir(*dir_fd);
    Status written = write_model(*dir_fd, name + ".step", request.body);
    ::close(*dir_fd);
    if (!written) return json_error(500, "write step: " + written.error().message);

    ChipSources chip = chip_from_dir(dir, name);
    start_generation("upload", name, dir, chip);
    return json_reply(state_document());
}

}  // namespace

// Each code point is kept as its original bytes or replaced by one '_', and then '_' is trimmed
// from both ends. For example, "my part (rev B).STEP" has stem "my part (rev B)", becomes
// "my_part__rev_B_", and is trimmed to "my_part__rev_B".
std::string clean_session_name(const std::optional<std::string>& x_filename) {
    std::string stem = file_stem(utf8_lossy(x_filename.value_or("upload")));
    std::string cleaned;
    for (std::size_t i = 0; i < stem.size();) {
        std::size_t start = i;
        char32_t cp = decode_at(stem, i);
        if (cp == '-' || cp == '.' || cp == '_' || is_letter_or_digit(cp)) {
            cleaned.append(stem, start, i - start);
        } else {
            cleaned += '_';
        }
    }
    auto first = cleaned.find_first_not_of('_');
    if (first == std::string::npos) return "upload";
    cleaned = cleaned.substr(first, cleaned.find_last_not_of('_') - first + 1);
    // "...word" has the stem "..", which survives cleaning and is refused here.
    if (cleaned == "." || cleaned == "..") return "upload";
    return cleaned;
}

std::filesystem::path sessions_root() {
    // The tests show that an empty setting yields an empty root, so sessions are placed in the
    // working directory.
    if (auto v = env_text("PELGRIN_SESSIONS")) return std::filesystem::path(*v);
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "pelgrin-sessions";
}

bool path_inside(const std::filesystem::path& dir, const std::filesystem::path& root) {
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::filesystem::path> out(p.begin(), p.end());
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    };
    auto d = parts(dir), r = parts(root);
    // Only whole components are compared, so "/lib/chips2/A" is not inside "/lib/chips", and a
    // relative path never lies inside an absolute one.
    if (r.size() > d.size()) return false;
    for (std::size_t k = 0; k < r.size(); ++k) {
        if (d[k] != r[k]) return false;
    }
    return true;
}

Reply handle_generate(const GenerateRequest& request) {
    // The match is a case-sensitive substring, so "text/plain; application/json" picks a library
    // chip, while "APPLICATION/JSON" or no type goes the upload path.
    if (request.content_type &&
        request.content_type->find("application/json") != std::string::npos) {
        return generate_from_library(request.body);
    }
    return generate_from_upload(request);
}

Reply handle_regenerate() {
    std::optional<std::pair<std::string, std::filesystem::path>> current;
    // The name and directory are copied out under the lock, so chip_from_dir can do its file
    // access outside it.
    read_session([&](const Session* s, std::uint64_t) {
        if (s != nullptr) current.emplace(s->name, s->dir);
    });
    if (!current) return json_error(409, "nothing to regenerate yet");
    auto& [name, dir] = *current;
    ChipSources chip = chip_from_dir(dir, name);
    // The label is recomputed against the library root on every call, so it follows a changed
    // library setting.
    std::string_view label = path_inside(dir, library_root()) ? "library" : "upload";
    start_generation(label, name, dir, chip);
    return json_reply(state_document());
}

}  // namespace pelgrin
