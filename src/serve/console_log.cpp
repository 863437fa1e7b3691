/*
 * Keeps a process-wide buffer of forwarded console lines behind one mutex. Appending drops the
 * oldest lines past kConsoleLogLines, reading returns a copy, and clearing empties the buffer.
 */
#include "serve/console_log.h"

#include <deque>
#include <mutex>

namespace pelgrin {

namespace {
std::mutex g_console_lock;
std::deque<std::string> g_lines;
}  // namespace

void console_log_append(std::string_view line) {
    std::lock_guard lock(g_console_lock);
    g_lines.emplace_back(line);
    while (g_lines.size() > kConsoleLogLines) g_lines.pop_front();
}

std::vector<std::string> console_log_lines() {
    std::lock_guard lock(g_console_lock);
    // The copy is made under the lock, so callers can use the result while other threads keep
    // appending.
    return {g_lines.begin(), g_lines.end()};
}

void console_log_clear() {
    std::lock_guard lock(g_console_lock);
    g_lines.clear();
}

}  // namespace pelgrin
