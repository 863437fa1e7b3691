#pragma once
// Runs a program the way a user's shell would, but with only the environment a test gives it,
// and captures what it writes.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelgrin::testing {

// Where a child's standard output or error goes.
enum class StreamTo {
    capture,      // a pipe read by the test
    dev_full,     // /dev/full: every write fails with "No space left on device"
    closed_pipe,  // a pipe whose reading end is already closed
    terminal,     // a pseudo-terminal read by the test (raw mode: no "\r" added)
};

struct RunOptions {
    std::vector<std::string> args;
    // The whole environment besides PATH ("NAME=value" pairs are not needed: name, value).
    std::vector<std::pair<std::string, std::string>> env;
    bool keep_path = true;                  // pass the test's own PATH unless env names one
    std::optional<std::string> stdin_text;  // otherwise /dev/null
    std::filesystem::path cwd;              // empty: the test's own
    std::string argv0;                      // empty: the program path
    StreamTo out = StreamTo::capture;
    StreamTo err = StreamTo::capture;
    int timeout_seconds = 20;  // the child is killed after this
};

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

ProgramRun run_program(const std::string& program, const RunOptions& options);

}  // namespace pelgrin::testing
