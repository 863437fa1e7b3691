/*
 * Exercises normalise_path with edge-case targets and route_request through a table of methods and
 * paths, checking status and content type. It then covers the console log's UTF-8 handling and its
 * 500-line cap, and the shutdown reply that asks for exit.
 */
#include "serve/routes.h"

#include <gtest/gtest.h>

#include "serve/console_log.h"
#include "serve/session.h"
#include "web_assets.h"

namespace pelgrin {
namespace {

TEST(NormalisePath, ProxyPrefixAndQuery) {
    // Covers a slash directly after "/proxy/" (index 7, leaving "/api/state"), nested proxies
    // where only the outer one goes, and a bare query that leaves an empty path.
    const std::pair<const char*, const char*> cases[] = {
        {"/api/state", "/api/state"},
        {"/proxy/8080/api/state?x=1", "/api/state"},
        {"/api/state?next=/proxy/1/x", "/api/state"},
        {"/proxy/word", "/proxy/word"},
        {"/proxy/", "/proxy/"},
        {"/proxy//api/state", "/api/state"},
        {"/proxy/1/proxy/2/x", "/proxy/2/x"},
        {"?only", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(normalise_path(in), out) << in;
}

// Sends no Content-Type or X-Filename, so the routes run with both unset.
Reply call(std::string_view method, std::string_view target, std::string_view body = "") {
    return route_request({method, target, std::nullopt, std::nullopt, body});
}

TEST(RouteRequest, TableOfRoutes) {
    // Clears any global session so that /api/state reports no session and regenerate gets the 409
    // this table expects.
    discard_session();
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/index.html", 200, "text/html; charset=utf-8"},
        {"GET", "/proxy/9/index.html?x", 200, "text/html; charset=utf-8"},
        {"GET", "/favicon.svg", 200, "image/svg+xml"},
        {"GET", "/favicon.ico", 200, "image/svg+xml"},
        {"GET", "/api/state", 200, "application/json"},
        {"GET", "/api/library", 200, "application/json"},
        {"GET", "/console", 200, "application/json"},
        {"GET", "/api/state/", 404, "text/plain"},
        {"GET", "/API/state", 404, "text/plain"},
        {"GET", "/api/generate", 404, "text/plain"},
        {"GET", "/proxy/word", 404, "text/plain"},
        {"GET", "/thumb/x.png", 404, "text/plain"},
        {"GET", "/%61pi/state", 404, "text/plain"},
        {"POST", "/", 404, "text/plain"},
        {"POST", "/api/state", 404, "text/plain"},
        {"POST", "/api/regenerate", 409, "application/json"},
        {"HEAD", "/", 404, "text/plain"},
        {"PUT", "/api/generate", 404, "text/plain"},
        {"DELETE", "/console", 404, "text/plain"},
        {"OPTIONS", "/", 404, "text/plain"},
        {"get", "/", 404, "text/plain"},
    };
    for (const Case& c : cases) {
        Reply r = call(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.content_type, c.type) << c.method << " " << c.target;
        if (c.status == 404 && std::string_view(c.type) == "text/plain") {
            EXPECT_EQ(r.body, "not found");
        }
    }
    EXPECT_EQ(call("GET", "/favicon.ico").body, web::favicon_svg());
    EXPECT_EQ(call("GET", "/").body, web::index_html());
    // A "/proxy/" inside the query does not affect routing, and with no session the state document
    // is just hasSession false.
    EXPECT_EQ(call("GET", "/proxy/1/api/state?q=/proxy/").body, R"({"hasSession":false})");
}

TEST(RouteRequest, ConsoleKeepsTheLast500Lines) {
    // The console log is process-wide, so it is cleared before and after to keep the other tests
    // independent.
    console_log_clear();
    EXPECT_EQ(call("GET", "/console").body, R"({"lines":[]})");
    EXPECT_EQ(call("POST", "/console", "").body, R"({"ok":true})");
    EXPECT_EQ(call("POST", "/console", "[log] say \"hi\"\n\xe2\x86\x92").body, R"({"ok":true})");
    // An invalid byte makes the whole body stored as an empty line, visible as the third entry
    // below.
    call("POST", "/console", "bad \xff");
    EXPECT_EQ(call("GET", "/console").body,
              "{\"lines\":[\"\",\"[log] say \\\"hi\\\"\\n\xe2\x86\x92\",\"\"]}");

    console_log_clear();
    for (int i = 1; i <= 501; ++i) call("POST", "/console", "line " + std::to_string(i));
    auto lines = console_log_lines();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 501");
    console_log_clear();
}

TEST(RouteRequest, ShutdownAnswersThenAsksToExit) {
    ::testing::internal::CaptureStdout();
    // Shutdown goes through the proxy prefix too, and its stdout line is printed while routing,
    // before the reply is returned.
    Reply r = call("POST", "/proxy/1/shutdown");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "shutdown requested \xE2\x80\x94 exiting\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_TRUE(r.exit_after);
    // Only POST requests it; GET /shutdown is a plain not found.
    EXPECT_FALSE(call("GET", "/shutdown").exit_after);
}

}  // namespace
}  // namespace pelgrin
