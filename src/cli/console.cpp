/*
 * Sends console lines and raw output to the two standard streams through one locked loop. The loop
 * retries partial and interrupted writes and ends the process with kExitInternal when a write
 * fails. Tagged lines get a coloured tag only when their stream is a terminal; otherwise escape
 * sequences are stripped from the message. Each stream's terminal check runs once and is cached.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace pelgrin {

namespace {

// Writes everything or ends the program with status 101.
void write_all_or_die(int fd, std::string_view bytes) {
    static std::mutex write_lock;  // one line is one unit, even from several threads
    std::lock_guard<std::mutex> guard(write_lock);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances past what was written and
        // tries again with the rest.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal that interrupts the call is not a failure; the same chunk is written again.
            if (errno == EINTR) continue;
            // When standard error itself failed, no message is attempted.
            if (fd != STDERR_FILENO) {
                static constexpr std::string_view msg = "fatal: cannot write to standard output\n";
                [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, msg.data(), msg.size());
            }
            // std::_Exit ends the process at once, without atexit handlers or static destructors.
            // No further output is tried after a failed write.
            std::_Exit(kExitInternal);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string tagged(bool terminal, std::string_view colour, std::string_view tag,
                   std::string_view message) {
    std::string line;
    if (terminal) {
        // On a terminal only the tag is coloured, and the message passes through with any escapes
        // it carries. Otherwise tagged(false, …, "OK:", "\x1b[1mdone") gives "OK: done\n".
        line.append(colour).append(tag).append(ansi::reset).append(" ").append(message);
    } else {
        line.append(tag).append(" ").append(strip_ansi(message));
    }
    line += '\n';
    return line;
}

}  // namespace

bool stdout_is_terminal() {
    // The static is set on the first call, so a stream redirected later in the run is not noticed.
    static const bool value = ::isatty(STDOUT_FILENO) == 1;
    return value;
}

bool stderr_is_terminal() {
    static const bool value = ::isatty(STDERR_FILENO) == 1;
    return value;
}

void print_ok(std::string_view message) {
    std::string colour = std::string(ansi::green) + std::string(ansi::bold);
    write_all_or_die(STDOUT_FILENO, tagged(stdout_is_terminal(), colour, "OK:", message));
}

void print_warn(std::string_view message) {
    std::string colour = std::string(ansi::yellow) + std::string(ansi::bold);
    write_all_or_die(STDERR_FILENO, tagged(stderr_is_terminal(), colour, "WARN:", message));
}

void print_error(std::string_view message) {
    std::string colour = std::string(ansi::red) + std::string(ansi::bold);
    write_all_or_die(STDERR_FILENO, tagged(stderr_is_terminal(), colour, "ERROR:", message));
}

void print_hint(std::string_view message) {
    write_all_or_die(STDERR_FILENO, tagged(stderr_is_terminal(), ansi::dim, "Hint:", message));
}

void print_detail(std::string_view line) {
    // Detail lines have no tag; they keep their own escapes only when standard output is a
    // terminal.
    std::string out = stdout_is_terminal() ? std::string(line) : strip_ansi(line);
    out += '\n';
    write_all_or_die(STDOUT_FILENO, out);
}

std::string strip_ansi(std::string_view text) {
    // Works on bytes: ESC, '[' and ASCII letters are single bytes in UTF-8 and never occur inside
    // a multi-byte sequence, so this equals walking the text by characters.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Only ESC followed by '[' opens a sequence. A lone ESC, or ESC followed by anything else,
        // is copied like any other byte.
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() &&
                   !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) {
                ++j;
            }
            // The sequence ends at its first ASCII letter, which is dropped too. If no letter
            // follows, the rest of the text goes: "keep\x1b[12;3" gives "keep".
            i = j < text.size() ? j + 1 : text.size();
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

void write_stdout(std::string_view bytes) {
    write_all_or_die(STDOUT_FILENO, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all_or_die(STDERR_FILENO, bytes);
}

}  // namespace pelgrin
