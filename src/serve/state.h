#pragma once
// The read-only answers of the dashboard: the state document, the library list, thumbnails.

#include <optional>
#include <string>
#include <string_view>

#include "serve/reply.h"

namespace pelgrin {

// {"hasSession":false} or the current session with its slots; a snapshot under the session lock.
std::string state_document();
// {"chips":[...]}: library chips that have a STEP model.
std::string library_document();
// One file of the current session; `encoded_name` is the raw text after "/thumb/".
Reply thumb_reply(std::string_view encoded_name);

// Percent-decoding; nothing on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// Content type of a "/thumb/" answer, by the file name's extension.
std::string_view thumb_content_type(std::string_view name);

}  // namespace pelgrin
