#pragma once
// Opens the dashboard in a webview tab of the IDE through its command-line tool.

#include <cstdint>

#include "base/error.h"

namespace pelgrin {

// Prints the opening line, then runs `norv-cli` and waits for it.
Status open_app(std::uint16_t port);

}  // namespace pelgrin
