#pragma once
// The address under which the dashboard is reachable from the user's side.

#include <cstdint>
#include <string>

namespace pelgrin {

std::string public_url(std::uint16_t port);

}  // namespace pelgrin
