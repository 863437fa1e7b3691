#pragma once
// The browser console lines that the page forwards, newest last, at most 500.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelgrin {

inline constexpr std::size_t kConsoleLogLines = 500;

void console_log_append(std::string_view line);
std::vector<std::string> console_log_lines();
void console_log_clear();

}  // namespace pelgrin
