#pragma once
// The batch commands; each returns the process exit status.

#include <string>

namespace pelgrin {

int run_once(const std::string& mpn);
int run_scan();
int run_rerender(const std::string& mpn, const std::string& kind);

}  // namespace pelgrin
