// `pelgrin serve` over real sockets: start-up, bind failure, the route table on the wire,
// keep-alive fairness, refused uploads and thumbnails, shutdown.

#include <gtest/gtest.h>

#include "serve_e2e.h"
#include "support/temp_dir.h"

namespace pelgrin::e2e {
namespace {

using testing::TempDir;

// These tests check the server itself: there is no fake service here, and the service address is
// fixed at loopback port 9.
class ServeTest : public ::testing::Test {
  protected:
    ServeTest() {
        fs::create_directories(tmp_ / "work");
        fs::create_directories(tmp_ / "library");
    }
    // Caller entries come first; the three fixed ones follow and ServeProcess appends PATH.
    std::unique_ptr<ServeProcess> start(std::vector<std::string> env = {}) {
        env.push_back("PELGRIN_SESSIONS=" + (tmp_ / "sessions").string());
        env.push_back("FERROW_LIBRARY=" + (tmp_ / "library").string());
        env.push_back("CADMORPH_SERVICE_API=http://127.0.0.1:9");
        auto p = std::make_unique<ServeProcess>(tmp_ / "work", env);
        EXPECT_TRUE(p->wait_ready()) << p->err();
        return p;
    }
    TempDir tmp_;
};

const std::string kStep = "ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n";

// Three start-up lines are exactly what wait_ready counts; NORV_PROXY_HOST supplies the host of
// the third one, and stderr must stay empty.
TEST_F(ServeTest, PrintsTheStartUpLines) {
    auto serve = start({"NORV_PROXY_HOST=ws.example"});
    std::string p = std::to_string(serve->port());
    EXPECT_EQ(serve->out(), "norv-pelgrin web app listening on http://0.0.0.0:" + p +
                                "\nopen it in Tarvex: norv-pelgrin app --port " + p +
                                "\nor visit: https://ws.example/proxy/" + p + "/\n");
    EXPECT_EQ(serve->err(), "");
}

TEST_F(ServeTest, PortInUseFailsWithTheSystemReason) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    // Built directly rather than through start(), since wait_ready would report failure; only PATH
    // is in its environment.
    ServeProcess serve(tmp_ / "work", {}, port);
    // The holder is closed only after the exit is seen; closing it earlier could let the server
    // bind after all.
    ASSERT_TRUE(serve.exited(std::chrono::seconds(10)));
    ::close(holder);
    EXPECT_EQ(serve.status(), 1);
    EXPECT_EQ(serve.out(), "");
    EXPECT_EQ(serve.err(), "ERROR: serve failed: bind 0.0.0.0:" + std::to_string(port) +
                               ": Address already in use\n");
}

TEST_F(ServeTest, RoutesOnTheWire) {
    auto serve = start();
    auto c = serve->client();
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* type;
    };
    // Routing on the wire: a /proxy/<number>/ prefix is dropped before matching and query strings
    // are ignored even when they contain /proxy/, while a trailing slash, a different case, a
    // non-numeric proxy segment, GET on /api/generate or an encoded traversal or newline all fall
    // through to 404; HEAD is not served even for /.
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/proxy/8123/favicon.ico?v=2", 200, "image/svg+xml"},
        {"GET", "/api/state?x=/proxy/1/", 200, "application/json"},
        {"GET", "/api/state/", 404, "text/plain"},
        {"GET", "/Api/state", 404, "text/plain"},
        {"GET", "/proxy/word", 404, "text/plain"},
        {"GET", "/api/generate", 404, "text/plain"},
        {"GET", "/thumb/..%2Fx", 404, "text/plain"},
        {"GET", "/%0a", 404, "text/plain"},
        {"HEAD", "/", 404, "text/plain"},
        {"POST", "/", 404, "text/plain"},
        {"PUT", "/api/state", 404, "text/plain"},
        {"DELETE", "/api/state", 404, "text/plain"},
        {"OPTIONS", "/", 404, "text/plain"},
        {"PATCH", "/console", 404, "text/plain"},
    };
    for (const Case& k : cases) {
        std::string m = k.method;
        // Picks the client call for each method; any other name falls back to GET.
        auto send = [&]() -> httplib::Result {
            if (m == "HEAD") return c.Head(k.target);
            if (m == "POST") return c.Post(k.target, "x", "text/plain");
            if (m == "PUT") return c.Put(k.target, "x", "text/plain");
            if (m == "DELETE") return c.Delete(k.target);
            if (m == "OPTIONS") return c.Options(k.target);
            if (m == "PATCH") return c.Patch(k.target, "x", "text/plain");
            return c.Get(k.target);
        };
        httplib::Result r = send();
        ASSERT_TRUE(r) << m << " " << k.target;
        EXPECT_EQ(r->status, k.status) << m << " " << k.target;
        EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << m << " " << k.target;
        // A HEAD answer carries no body, so only the other 404s are checked for the text.
        if (k.status == 404 && m != "HEAD") {
            EXPECT_EQ(r->body, "not found") << k.target;
        }
    }
    EXPECT_EQ(c.Get("/api/state")->body, R"({"hasSession":false})");
    EXPECT_EQ(c.Get("/favicon.svg")->body, c.Get("/favicon.ico")->body);

    // A POST without any length (curl -X POST) has an empty body and is answered all the same.
    std::string bare = raw_exchange(
        serve->port(), "POST /api/regenerate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Sent raw because the client would add a Content-Length; Connection: close lets raw_exchange
    // return when the server closes instead of after its one-second wait. With no session yet,
    // regenerate answers 409.
    EXPECT_TRUE(bare.starts_with("HTTP/1.1 409")) << bare;
    EXPECT_TRUE(bare.ends_with(R"({"error":"nothing to regenerate yet"})")) << bare;
    // Methods the HTTP layer knows but that have no place here.
    std::string trace =
        raw_exchange(serve->port(), "TRACE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // TRACE goes raw as well, so the request reaches the server exactly as written.
    EXPECT_TRUE(trace.starts_with("HTTP/1.1 404")) << trace;
}

// Each of the 24 clients makes one request and keeps its connection open; the fresh client's
// one-second read timeout makes the test pass only if those idle connections leave the server free
// to answer it promptly.
TEST_F(ServeTest, IdleKeepAliveConnectionsDoNotStarveANewClient) {
    auto serve = start();
    // Several tabs' worth of browser connections, each used once and then left open.
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 24; ++i) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", serve->port());
        c->set_keep_alive(true);
        ASSERT_TRUE(c->Get("/api/state"));
        idle.push_back(std::move(c));
    }
    auto fresh = serve->client();
    fresh.set_read_timeout(1);
    auto r = fresh.Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ServeTest, HostileUploadNamesStayInsideTheSessionsRoot) {
    auto serve = start();
    auto c = serve->client();
    struct Case {
        std::string header;
        std::string name;
    };
    // Each header becomes a session name: only the last path component is kept, the .step
    // extension is dropped, a tab turns into an underscore, valid UTF-8 stays, and a name that is
    // empty, all dots or not valid UTF-8 falls back to upload, so several cases reuse one session
    // directory.
    const Case cases[] = {
        {"../../escape.step", "escape"},
        {"/etc/passwd", "passwd"},
        {"..", "upload"},
        {"a/..", "upload"},
        {"...", "upload"},
        // The HTTP layer decodes percent escapes in header values before the name is cleaned.
        {"%2e%2e%2fx.step", "x"},
        {"name\twith tab.step", "name_with_tab"},
        {"\xc3\xa9t\xc3\xa9.step", "\xc3\xa9t\xc3\xa9"},
        {"\xff\xfe.step", "upload"},
    };
    for (const Case& k : cases) {
        auto r = c.Post("/api/generate", {{"X-Filename", k.header}}, kStep, "application/step");
        ASSERT_TRUE(r) << k.header;
        ASSERT_EQ(r->status, 200) << k.header << " " << r->body;
        auto doc = nlohmann::json::parse(r->body);
        EXPECT_EQ(doc["name"], k.name) << k.header;
        EXPECT_EQ(doc["source"], "upload");
        EXPECT_EQ(read_all(tmp_ / "sessions" / k.name / (k.name + ".step")), kStep);
    }
    // After all uploads the temporary root still holds only its three directories, so no name
    // reached outside sessions.
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "work" || n == "library" || n == "sessions") << n;
    }
    auto long_name = c.Post("/api/generate", {{"X-Filename", std::string(300, 'a') + ".step"}},
                            kStep, "application/step");
    ASSERT_TRUE(long_name);
    // A 300-character name is not shortened; the directory creation fails and the system's reason
    // comes back as a 500.
    EXPECT_EQ(long_name->status, 500);
    EXPECT_EQ(long_name->body, R"({"error":"mkdir: File name too long"})");

    struct Refusal {
        std::string body;
        std::string type;
        int status;
        std::string answer;
    };
    // Every refusal is a 400 with a JSON body; the broken-JSON case has no fixed text because the
    // parser's message follows, so only its prefix is checked below.
    const Refusal refusals[] = {
        {"", "application/step", 400, "{\"error\":\"empty body \xE2\x80\x94 POST a STEP file\"}"},
        {"PK\x03\x04 zip", "application/step", 400,
         R"j({"error":"that does not look like a STEP file (no ISO-10303-21 header)"})j"},
        {"{\"mpn\":", "application/json", 400, ""},
        {"{\"mpn\":7}", "application/json", 400, R"({"error":"missing mpn"})"},
    };
    for (const Refusal& k : refusals) {
        auto r = c.Post("/api/generate", k.body, k.type);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        if (!k.answer.empty()) {
            EXPECT_EQ(r->body, k.answer);
        }
    }
    EXPECT_TRUE(c.Post("/api/generate", "{\"mpn\":", "application/json")
                    ->body.starts_with(R"({"error":"bad json: )"));
}

TEST_F(ServeTest, ThumbnailsComeOnlyFromTheSessionDirectory) {
    auto serve = start();
    auto c = serve->client();
    // Before any upload there is no session, and the thumbnail route answers 404.
    EXPECT_EQ(c.Get("/thumb/part.step")->status, 404);
    ASSERT_EQ(
        c.Post("/api/generate", {{"X-Filename", "part.step"}}, kStep, "application/step")->status,
        200);
    // A file in the sessions root, one level above the session directory, which the traversal
    // cases below must not reach.
    testing::put_file(tmp_ / "sessions" / "secret.txt", "secret");
    // The escaped dot is decoded and the query string ignored, so this names the uploaded
    // part.step; a non-image file comes back as octet-stream and nothing is cached.
    auto ok = c.Get("/thumb/part%2Estep?s=1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, kStep);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
    // Encoded and plain traversal, an empty name, malformed escapes and an embedded NUL all answer
    // the plain 404.
    for (const char* bad : {"/thumb/..%2Fsecret.txt", "/thumb/../secret.txt", "/thumb/%2E%2E",
                            "/thumb/", "/thumb/%", "/thumb/%G0", "/thumb/x%00"}) {
        auto r = c.Get(bad);
        ASSERT_TRUE(r) << bad;
        EXPECT_EQ(r->status, 404) << bad;
        EXPECT_EQ(r->body, "not found") << bad;
    }
}

TEST_F(ServeTest, ClientLeavingMidUploadDoesNotHurt) {
    auto serve = start();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(serve->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The headers promise 100000 bytes but only 13 are sent before the socket is closed; the
    // server must keep answering, with no session and no session directory for the cut upload.
    std::string partial =
        "POST /api/generate HTTP/1.1\r\nHost: x\r\nX-Filename: cut.step\r\n"
        "Content-Type: application/step\r\nContent-Length: 100000\r\n\r\nISO-10303-21;";
    ASSERT_GT(::send(fd, partial.data(), partial.size(), 0), 0);
    ::close(fd);
    auto r = serve->client().Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"hasSession":false})");
    EXPECT_FALSE(fs::exists(tmp_ / "sessions" / "cut"));
}

TEST_F(ServeTest, ConsoleAndShutdown) {
    auto serve = start();
    auto c = serve->client();
    // 501 lines go in; the console keeps the last 500, so the first one is dropped.
    for (int i = 1; i <= 501; ++i) {
        ASSERT_EQ(c.Post("/console", "[log] " + std::to_string(i), "text/plain")->body,
                  R"({"ok":true})");
    }
    auto lines = nlohmann::json::parse(c.Get("/console")->body)["lines"];
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "[log] 2");
    EXPECT_EQ(lines.back(), "[log] 501");

    // Shutdown also works behind a /proxy/<number>/ prefix; the reply is sent before the process
    // exits with status 0 and a last line on stdout.
    auto bye = c.Post("/proxy/5/shutdown", "", "text/plain");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->status, 200);
    EXPECT_EQ(bye->body, R"({"ok":true})");
    EXPECT_EQ(bye->get_header_value("Content-Type"), "application/json");
    ASSERT_TRUE(serve->exited(std::chrono::seconds(5)));
    EXPECT_EQ(serve->status(), 0);
    EXPECT_TRUE(serve->out().ends_with("\nshutdown requested \xE2\x80\x94 exiting\n"));
}

}  // namespace
}  // namespace pelgrin::e2e
