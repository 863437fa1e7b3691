#pragma once
// Base64 with the standard alphabet. The decoder is strict: canonical "=" padding, no line breaks
// or other characters, no stray bits in the last symbol.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pelgrin {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace pelgrin
