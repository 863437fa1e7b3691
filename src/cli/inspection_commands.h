#pragma once
// Commands that look at the system without rendering; each returns the exit status.

#include <string>

namespace pelgrin {

// What one chip directory holds. 1 when the chip is not in the library.
int run_status(const std::string& mpn);
// Where the program looks for things. Always 0.
int run_config();
// Probes the tools, the service and the library; 2 unless all are fine.
int run_health();
// Marks a chip for the next scan. 1 when the chip is missing or the marker cannot be written.
int run_touch_pending(const std::string& mpn);

}  // namespace pelgrin
