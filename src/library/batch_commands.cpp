#include "library/batch_commands.h"

// Placeholder until the batch road lands.
namespace pelgrin {
int run_once(const std::string&) { return 1; }
int run_scan() { return 1; }
int run_rerender(const std::string&, const std::string&) { return 1; }
}  // namespace pelgrin
