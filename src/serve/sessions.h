#pragma once
// Where a session's STEP model comes from: uploads and library picks through POST /api/generate,
// and POST /api/regenerate of the current session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "serve/reply.h"

namespace pelgrin {

struct GenerateRequest {
    std::optional<std::string> content_type;
    std::optional<std::string> x_filename;
    std::string_view body;
};

Reply handle_generate(const GenerateRequest& request);
Reply handle_regenerate();

// The session name of an upload from its "X-Filename" value (absent: "upload"). Letters and
// digits of every script, "-", "." and "_" are kept; a name is always one plain path component.
std::string clean_session_name(const std::optional<std::string>& x_filename);

// PELGRIN_SESSIONS, or the temporary directory joined with "pelgrin-sessions".
std::filesystem::path sessions_root();

// Whether `dir` lies inside `root`, compared component by component.
bool path_inside(const std::filesystem::path& dir, const std::filesystem::path& root);

}  // namespace pelgrin
