#pragma once
// Installs the agent skill file from the maker's wiki, the bash completions and their hook.

#include <functional>
#include <string>

namespace pelgrin {

// `bash_script` produces the bash completion script. Returns 0, or 2 when the skill file could
// not be fetched or stored.
int run_install(const std::function<std::string()>& bash_script);

}  // namespace pelgrin
