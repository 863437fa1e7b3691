#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for binary members of JSON
// answers.

#include <string>
#include <string_view>

namespace cadmorph {

std::string base64_encode(std::string_view bytes);

}  // namespace cadmorph
