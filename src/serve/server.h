#pragma once
// The dashboard server.

#include <cstdint>

#include "base/error.h"

namespace pelgrin {

// Binds "0.0.0.0:{port}", prints the start-up lines and serves until the process ends. Fails with
// "bind {addr}: {error}" when the socket cannot be set up; POST /shutdown exits with status 0.
Status serve(std::uint16_t port);

}  // namespace pelgrin
