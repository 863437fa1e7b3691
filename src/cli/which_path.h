#pragma once

#include <string>

namespace pelgrin {

// Where `which` finds a program on the search path, or "(not on PATH)".
std::string which_path(const std::string& name);

}  // namespace pelgrin
