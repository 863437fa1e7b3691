/*
 * Turns a method and target into a Reply with no HTTP types involved. Paths are normalised first.
 * GET serves embedded assets, JSON documents, thumbnails and console lines. POST starts or repeats
 * a generation, appends to the console log, or asks for the process to exit. Anything else gets
 * not_found.
 */
#include "serve/routes.h"

#include "base/json_write.h"
#include "base/text.h"
#include "cli/console.h"
#include "serve/console_log.h"
#include "serve/sessions.h"
#include "serve/state.h"
#include "web_assets.h"

namespace pelgrin {

// Only one "/proxy/{x}" prefix is dropped. For example, "/proxy/8080/api/state?x=1" finds the
// slash at index 11, giving "/api/state?x=1" and then "/api/state". "/proxy/word" has no further
// slash and is kept whole.
std::string_view normalise_path(std::string_view target) {
    constexpr std::string_view proxy = "/proxy/";
    if (target.starts_with(proxy)) {
        auto slash = target.find('/', proxy.size());
        if (slash != std::string_view::npos) target = target.substr(slash);
    }
    // With no '?' find returns npos and substr keeps the whole path.
    return target.substr(0, target.find('?'));
}

namespace {

Reply static_asset(std::string_view bytes, std::string_view type) {
    return {200, std::string(type), std::string(bytes)};
}

Reply console_lines() {
    Json doc = Json::object();
    doc["lines"] = console_log_lines();
    return json_reply(json_write(doc));
}

// Comparisons are exact and case-sensitive, with no trailing-slash or percent-decoding tolerance.
Reply route_get(std::string_view path) {
    if (path == "/" || path == "/index.html") {
        return static_asset(web::index_html(), "text/html; charset=utf-8");
    }
    if (path == "/favicon.svg" || path == "/favicon.ico") {
        return static_asset(web::favicon_svg(), "image/svg+xml");
    }
    if (path == "/api/state") return json_reply(state_document());
    if (path == "/api/library") return json_reply(library_document());
    constexpr std::string_view thumb = "/thumb/";
    // Everything after "/thumb/" is passed through to thumb_reply.
    if (path.starts_with(thumb)) return thumb_reply(path.substr(thumb.size()));
    if (path == "/console") return console_lines();
    return not_found();
}

Reply route_post(const RouteRequest& request, std::string_view path) {
    if (path == "/api/generate") {
        return handle_generate({request.content_type, request.x_filename, request.body});
    }
    if (path == "/api/regenerate") return handle_regenerate();
    if (path == "/console") {
        // A body that is not valid UTF-8 is still logged, but as an empty line.
        console_log_append(is_valid_utf8(request.body) ? request.body : std::string_view());
        return json_reply("{\"ok\":true}");
    }
    if (path == "/shutdown") {
        write_stdout("shutdown requested \xE2\x80\x94 exiting\n");
        Reply r = json_reply("{\"ok\":true}");
        // The server reads exit_after and ends the process after this reply has been written.
        r.exit_after = true;
        return r;
    }
    return not_found();
}

}  // namespace

// Method names are compared case-sensitively, so "get" and "HEAD" fall through to not_found.
Reply route_request(const RouteRequest& request) {
    std::string_view path = normalise_path(request.target);
    if (request.method == "GET") return route_get(path);
    if (request.method == "POST") return route_post(request, path);
    return not_found();
}

}  // namespace pelgrin
