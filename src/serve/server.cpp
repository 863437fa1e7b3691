#include "serve/server.h"

// Placeholder until the dashboard lands.
namespace pelgrin {
Status serve(std::uint16_t) { return fail("not built yet"); }
}  // namespace pelgrin
