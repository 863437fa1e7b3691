#pragma once
// Child processes started from the search path.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pelgrin {

struct CapturedRun {
    int exit_status = -1;     // exit code, or -1 when ended by a signal
    std::string out;          // standard output
    std::string err;          // standard error
};

// Runs `program` (looked up on PATH) with `args`, standard input closed (/dev/null), standard
// output and error captured, and waits. Fails only when the program cannot be started; the
// message is the operating system's text.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with the program's own standard streams and waits. Fails only when the program
// cannot be started. Returns the exit code, or -1 when ended by a signal.
Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args);

}  // namespace pelgrin
