#pragma once
// Shell-completion scripts generated from the command-line definition.

#include <string>
#include <string_view>

#include "base/cli_spec.h"

namespace pelgrin {

// The script completing `command_name` for `shell`: commands, options, option values and, for
// chip arguments, the directory names of the library.
std::string completion_script(const CliSpec& cli, CompletionShell shell,
                              std::string_view command_name);

}  // namespace pelgrin
