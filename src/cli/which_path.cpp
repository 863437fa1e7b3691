/*
 * Runs `which` for a program name and returns its trimmed output, or "(not on PATH)" when it
 * cannot run, exits non-zero, or prints only whitespace.
 */
#include "cli/which_path.h"

#include "base/process.h"
#include "base/text.h"

namespace pelgrin {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string which_path(const std::string& name) {
    static constexpr const char* kNotFound = "(not on PATH)";
    auto run = run_captured("which", {name});
    if (!run || run->exit_status != 0) return kNotFound;
    // The output is made valid UTF-8 and trimmed of ASCII whitespace at both ends: "/usr/bin/x\n"
    // gives "/usr/bin/x".
    std::string text = utf8_lossy(run->out);
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    if (begin == end) return kNotFound;
    return text.substr(begin, end - begin);
}

}  // namespace pelgrin
