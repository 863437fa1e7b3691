#pragma once
// Console lines: the one place that writes status, hint and detail lines. Colour only when the
// stream is a terminal; otherwise every escape sequence is stripped. Each line is one write.
// A failed write to standard output or standard error ends the program with status 101.

#include <string>
#include <string_view>

namespace pelgrin {

namespace ansi {
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view reset = "\x1b[0m";
}  // namespace ansi

bool stdout_is_terminal();
bool stderr_is_terminal();

void print_ok(std::string_view message);
void print_warn(std::string_view message);
void print_error(std::string_view message);
void print_hint(std::string_view message);
void print_detail(std::string_view line);

std::string strip_ansi(std::string_view text);

// Raw output, not console lines (JSON, completion scripts, server messages): written unchanged
// as one unit, with the same fatal handling of write failures.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// Exit status for an internal failure such as a failed console write.
inline constexpr int kExitInternal = 101;

}  // namespace pelgrin
