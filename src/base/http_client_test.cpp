/*
 * Runs a cpp-httplib server on a free loopback port in a background thread and drives the client
 * against it. The tests cover redirects, status error text, the text cap, timeouts and a malformed
 * URL, POST headers and body, and streaming into a `FileSink`. Every request goes through
 * `http_perform`, either directly or by way of `http_text`.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

// Endpoints: `/text` answers "hello", `/missing` answers 404, `/moved` and `/hop` redirect,
// `/big?n=` returns n bytes, `/slow` answers after 700 ms, and `/echo` reports three headers and
// the body length.
class LoopbackServer {
public:
    LoopbackServer() {
        server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/missing");
        });
        server.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/text");
        });
        server.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
        });
        server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            res.set_content("late", "text/plain");
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string headers;
            for (const char* name : {"Content-Type", "X-Client", "X-Job-Name"}) {
                headers += std::string(name) + "=" + req.get_header_value(name) + ";";
            }
            res.set_content(headers + std::to_string(req.body.size()), "text/plain");
        });
        // Binding before the thread starts means `port` is set, and `url` is usable, as soon as
        // the constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

// The default 5000 ms limit keeps a broken server from hanging the test run.
HttpRequest get(const std::string& url, int timeout_ms = 5000) {
    HttpRequest r;
    r.url = url;
    r.timeout = std::chrono::milliseconds(timeout_ms);
    return r;
}

TEST(HttpClient, ReadsTextAndFollowsRedirects) {
    LoopbackServer s;
    auto a = http_text(get(s.url("/hop")));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->response.status, 200);
    EXPECT_EQ(a->body, "hello");
    // After one hop, `url` is the final address while `redirected` is set.
    EXPECT_TRUE(a->response.redirected);
    EXPECT_EQ(a->response.url, s.url("/text"));
}

TEST(HttpClient, StatusErrorNamesUrlAndRedirect) {
    LoopbackServer s;
    auto direct = http_text(get(s.url("/missing")));
    ASSERT_TRUE(direct);
    EXPECT_EQ(http_status_error(direct->response).message,
              s.url("/missing") + ": status code 404");
    auto moved = http_text(get(s.url("/moved")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(http_status_error(moved->response).message,
              s.url("/missing") + ": status code 404 (redirected from " + s.url("/moved") + ")");
}

TEST(HttpClient, TextAnswersAreCappedAtTheLimit) {
    LoopbackServer s;
    // Exactly at the limit there is no body error. One byte over, the request still succeeds but
    // carries `body_error`.
    auto at = http_text(get(s.url("/big?n=100")), 100);
    ASSERT_TRUE(at);
    EXPECT_FALSE(at->response.body_error.has_value());
    auto over = http_text(get(s.url("/big?n=101")), 100);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->response.body_error.has_value());
}

TEST(HttpClient, TransportFailuresAndTimeouts) {
    LoopbackServer s;
    // The 150 ms limit runs out before the 700 ms reply, so no status arrives and the call fails.
    auto slow = http_text(get(s.url("/slow"), 150));
    EXPECT_FALSE(slow);
    // A URL with neither scheme nor host fails before any answer, with libcurl's own non-empty
    // text.
    auto relative = http_text(get("/health"));
    EXPECT_FALSE(relative);
    EXPECT_FALSE(relative.error().message.empty());
}

TEST(HttpClient, PostSendsHeadersInOrderAndBody) {
    LoopbackServer s;
    HttpRequest r = get(s.url("/echo"));
    r.method = "POST";
    r.headers = {{"Content-Type", "application/step"}, {"X-Client", "pelgrin/ferrow"},
                 {"X-Job-Name", "job"}};
    r.body = std::string(5000, 'a');
    auto a = http_text(r);
    ASSERT_TRUE(a);
    // Headers arrive with the values given, and all 5000 body bytes are counted.
    EXPECT_EQ(a->body, "Content-Type=application/step;X-Client=pelgrin/ferrow;X-Job-Name=job;5000");
}

TEST(HttpClient, FileSinkStreamsBodyIntoFile) {
    LoopbackServer s;
    testing::TempDir dir;
    FileSink file(dir / "out.bin");
    auto r = http_perform(get(s.url("/big?n=30000")),
                          [&](const HttpResponse&) { return file.sink(); });
    ASSERT_TRUE(r);
    // `finish` flushes the last 5424 buffered bytes of the 30000 and closes the file, so it has to
    // run before the file is read back.
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(read_file(dir / "out.bin").value(), std::string(30000, 'x'));

    FileSink bad(dir / "no" / "such" / "dir.bin");
    auto e = bad.open();
    ASSERT_FALSE(e);
    // The outer message is only "create {path}"; the OS text sits in the cause.
    EXPECT_EQ(e.error().message, "create " + (dir / "no" / "such" / "dir.bin").string());
}

}  // namespace
}  // namespace pelgrin
