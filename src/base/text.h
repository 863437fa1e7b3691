#pragma once
// UTF-8 and environment helpers.

#include <optional>
#include <string>
#include <string_view>

namespace pelgrin {

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD (one per maximal invalid subpart, as the Unicode
// recommendation and most decoders do).
std::string utf8_lossy(std::string_view bytes);

// An environment variable counts as set only when present and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// ASCII lower-casing.
std::string ascii_lower(std::string_view text);

}  // namespace pelgrin
