#pragma once
// One answer of the dashboard, independent of the HTTP layer.

#include <string>
#include <string_view>

namespace pelgrin {

struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
    bool no_store = false;    // adds "Cache-Control: no-store"
    bool exit_after = false;  // the process ends once this answer is written
};

inline Reply json_reply(std::string body) {
    return {200, "application/json", std::move(body)};
}
// {"error":"..."} with the message written as a JSON string.
Reply json_error(int status, std::string_view message);
inline Reply not_found() {
    return {404, "text/plain", "not found"};
}

}  // namespace pelgrin
