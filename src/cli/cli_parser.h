#pragma once
// Turns the process arguments into one command, or into the text to print and the status to
// end with (help, version, usage errors). Prints nothing itself.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_definition.h"

namespace pelgrin {

struct ParseOutcome {
    std::optional<CliCommand> command;  // set when a command is to run
    int status = 0;                     // otherwise: the status to end with
    std::string out;                    // for standard output
    std::string err;                    // for standard error
};

// `argv[0]` is the invoked path; usage lines show its file name.
ParseOutcome parse_command_line(const std::vector<std::string>& argv);

}  // namespace pelgrin
