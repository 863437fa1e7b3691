/*
 * Tests the service client against a local fake service, plus a raw one-connection socket server
 * used to see header order on the wire. ServiceClientTest points CADMORPH_SERVICE_API at the fake
 * with an extra trailing slash, so every test also goes through slash stripping, and it shortens
 * the timings for its lifetime. Most tests queue scripted replies by method and path, call
 * render_iso_png or run_service_job, and compare the stored file, the requests the fake received
 * and the exact error text.
 */
#include "render_3d/service_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "base/files.h"
#include "support/fake_service.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::ScopedEnv;
using testing::TempDir;

// Shortens pauses and time limits; the attempt counts stay as shipped.
class ShortTimings {
  public:
    // The whole struct is saved before it is changed and written back by the destructor, so one
    // test's timings never carry over into the next.
    ShortTimings() : saved_(service_timings()) {
        auto& t = service_timings();
        t.post_timeout = std::chrono::milliseconds(5000);
        for (PollSettings* p : {&t.png, &t.json}) {
            p->poll_timeout = std::chrono::milliseconds(2000);
            // A 1 ms pause keeps the timeout tests fast while they still make the full 30 and 45
            // polls.
            p->pause = std::chrono::milliseconds(1);
            p->result_timeout = std::chrono::milliseconds(5000);
        }
    }
    ~ShortTimings() { service_timings() = saved_; }

  private:
    ServiceTimings saved_;
};

class ServiceClientTest : public ::testing::Test {
  protected:
    // service_ is declared before env_, so its URL exists when the variable is set; the appended
    // "/" is removed again by service_base_url.
    ServiceClientTest() : env_("CADMORPH_SERVICE_API", (service_.base_url() + "/").c_str()) {
        write_file(step_, "ISO-10303-21; model").value();
    }
    // The expected thumbnail URL, built from the same fixed width and height that render() passes.
    std::string thumb_url(std::string_view axis = "asIs") const {
        return service_.base_url() + "/thumbnail?pose=iso&kind=step&upAxis=" + std::string(axis) +
               "&width=320&height=240";
    }
    Status render(std::string_view axis = "asIs", std::string_view mpn = "NE555DR") {
        return render_iso_png(step_, png_, axis, 320, 240, mpn);
    }

    FakeService service_;
    ScopedEnv env_;
    ShortTimings timings_;
    TempDir dir_;
    // dir_ is declared above step_ and png_, whose initializers depend on it.
    fs::path step_ = dir_ / "chip.step";
    fs::path png_ = dir_ / "out.png";
};

TEST(ServiceBaseUrl, TrailingSlashesAreRemovedAndEmptyIsKept) {
    struct Case {
        const char* value;
        std::string expected;
    };
    // "///" ending up as "" shows that every trailing slash goes; the "" case shows that an empty
    // value is kept rather than replaced by the default.
    for (const Case& c : {Case{"http://h:1//", "http://h:1"}, Case{"http://h/api/", "http://h/api"},
                          Case{"", ""}, Case{"///", ""}}) {
        ScopedEnv env("CADMORPH_SERVICE_API", c.value);
        EXPECT_EQ(service_base_url(), c.expected) << c.value;
    }
    // With the variable unset, the test expects the fallback URL to come from
    // PELGRIN_TEST_SERVICE_URL, also with its trailing slash removed.
    ScopedEnv unset("CADMORPH_SERVICE_API", nullptr);
    ScopedEnv configured("PELGRIN_TEST_SERVICE_URL", "http://127.0.0.1:9/base/");
    EXPECT_EQ(service_base_url(), "http://127.0.0.1:9/base");
    // A value that is not valid text is treated like an unset variable, so the configured URL
    // still applies.
    ScopedEnv invalid("CADMORPH_SERVICE_API", "http://\xff/");
    EXPECT_EQ(service_base_url(), "http://127.0.0.1:9/base");
}

TEST(EncodeQueryValue, KeepsUnreservedAndEscapesEverythingElse) {
    struct Case {
        std::string in, out;
    };
    // Only A–Z, a–z, 0–9 and "-._~" stay as they are; every other byte becomes %XX in uppercase
    // hex, and a multi-byte character is escaped one byte at a time.
    for (const Case& c :
         {Case{"AZaz09-._~", "AZaz09-._~"}, Case{"LT1763CS8-3.3#PBF", "LT1763CS8-3.3%23PBF"},
          Case{"A&B=C", "A%26B%3DC"}, Case{"a b+/?", "a%20b%2B%2F%3F"},
          Case{"\xcf\x80%", "%CF%80%25"}, Case{"", ""}}) {
        EXPECT_EQ(encode_query_value(c.in), c.out) << c.in;
    }
}

TEST_F(ServiceClientTest, ImmediatePngIsStoredWithTheRequestAsSpecified) {
    ASSERT_TRUE(render("zDown")) << "";
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    // upAxis is sent exactly as given, and the width and height appear in decimal.
    EXPECT_EQ(r.target, "/thumbnail?pose=iso&kind=step&upAxis=zDown&width=320&height=240");
    EXPECT_EQ(r.header("Content-Type"), "application/step");
    EXPECT_EQ(r.header("X-Client"), "pelgrin/ferrow");
    EXPECT_EQ(r.header("X-Job-Name"), "thumbnail-iso-zDown-NE555DR-for-pelgrin");
    EXPECT_EQ(r.body, "ISO-10303-21; model");
    EXPECT_EQ(read_file(png_).value(), testing::render_like_png(320, 240));
}

// Accepts one connection on loopback, keeps the raw request head and answers 200 with `body`.
// The fake service's server library does not keep the order of headers; this does.
class RawOnce {
  public:
    // Binding to port 0 lets the system choose a free loopback port, which getsockname then reads
    // back for url().
    explicit RawOnce(std::string body) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("raw listener");
        }
        port_ = ntohs(addr.sin_port);
        // The thread reads until the blank line that ends the head, leaving any request body
        // unread, then sends a 200 with Content-Length and closes, so the client gets a complete
        // answer.
        thread_ = std::thread([this, body = std::move(body)] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            // A read that returns 0 or less ends reading with whatever head has arrived so far.
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head_.append(buf, static_cast<std::size_t>(n));
            }
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        });
    }
    // shutdown comes before join so that a thread still waiting in accept() returns through the c
    // < 0 path instead of blocking the join forever.
    ~RawOnce() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Header names in the order received.
    std::vector<std::string> header_names() {
        // Joining first ensures that head_ is complete and that the thread no longer writes to it.
        if (thread_.joinable()) thread_.join();
        std::vector<std::string> names;
        // The request line is skipped: each header line runs from one CRLF to the next, and the
        // empty line after the head stops the loop. For example, "POST /x HTTP/1.1\r\nA:
        // 1\r\n\r\n" gives {"A"}.
        std::size_t pos = head_.find("\r\n");
        while (pos != std::string::npos && pos + 2 < head_.size()) {
            std::size_t end = head_.find("\r\n", pos + 2);
            std::string line = head_.substr(pos + 2, end - pos - 2);
            if (line.empty()) break;
            names.push_back(line.substr(0, line.find(':')));
            pos = end;
        }
        return names;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

// Keeps only the headers this client sets itself, so the comparison does not depend on any others
// the HTTP library adds.
std::vector<std::string> ours(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        if (n == "Content-Type" || n.starts_with("X-")) out.push_back(n);
    }
    return out;
}

TEST_F(ServiceClientTest, HeadersAreSentInTheirOrder) {
    {
        RawOnce raw("png");
        ScopedEnv env("CADMORPH_SERVICE_API", raw.url().c_str());
        // RawOnce answers every request with 200, so the PNG flow stores "png" and the JSON flow
        // parses "{}".
        ASSERT_TRUE(render());
        EXPECT_EQ(ours(raw.header_names()),
                  (std::vector<std::string>{"Content-Type", "X-Client", "X-Job-Name"}));
    }
    {
        RawOnce raw("{}");
        ScopedEnv env("CADMORPH_SERVICE_API", raw.url().c_str());
        ASSERT_TRUE(run_service_job("/outline?upAxis=asIs", "s", "outline-X"));
        EXPECT_EQ(ours(raw.header_names()),
                  (std::vector<std::string>{"Content-Type", "X-Client", "X-Job-Name"}));
    }
}

TEST_F(ServiceClientTest, BodyIsStoredWhateverItHoldsAndReplacesTheOldFile) {
    // The old file is longer than both new bodies, so matching content shows it was replaced
    // rather than partly overwritten.
    write_file(png_, std::string(100'000, 'o')).value();
    std::string big(3 * 8192 + 17, 'b');  // several 8 KiB pieces and a remainder
    // A text/plain content type is accepted; the bytes are stored whatever they hold.
    service_.queue("POST /thumbnail", FakeReply{200, big, "text/plain", {}});
    ASSERT_TRUE(render());
    EXPECT_EQ(read_file(png_).value(), big);
    // An empty 200 body still leaves an existing, empty file, because read_file succeeds.
    service_.queue("POST /thumbnail", FakeReply{200, "", "image/png", {}});
    ASSERT_TRUE(render());
    EXPECT_EQ(read_file(png_).value(), "");
}

TEST_F(ServiceClientTest, JobNameNeverCarriesLineBreaks) {
    // CR and LF each become a space, hence the two spaces in the expected header, and no X-Forged
    // header reaches the server.
    ASSERT_TRUE(render("asIs", "EVIL\r\nX-Forged: 1"));
    auto r = service_.requests().at(0);
    EXPECT_EQ(r.header("X-Job-Name"), "thumbnail-iso-asIs-EVIL  X-Forged: 1-for-pelgrin");
    EXPECT_FALSE(r.header("X-Forged"));
}

TEST_F(ServiceClientTest, JobIsPolledUntilCompleteAndItsResultStored) {
    // The queued poll replies are used in order: a 500, an unreadable body, a numeric status and
    // "running" each count as not finished. The fifth poll hits the always-complete reply, which
    // gives 5 polls in total.
    service_.queue("POST /thumbnail", FakeReply::ticket("j-7"));
    service_.queue("GET /jobs/j-7", FakeReply::json(500, "{}"));
    service_.queue("GET /jobs/j-7", FakeReply::garbage());
    service_.queue("GET /jobs/j-7", FakeReply::json(200, "{\"status\":7}"));
    service_.queue("GET /jobs/j-7", FakeReply::poll("running"));
    service_.always("GET /jobs/j-7", FakeReply::poll("complete"));
    service_.always("GET /jobs/j-7/result", FakeReply::png("result-bytes"));
    ASSERT_TRUE(render()) << "";
    EXPECT_EQ(read_file(png_).value(), "result-bytes");
    auto polls = service_.requests_to("/jobs/j-7");
    EXPECT_EQ(polls.size(), 5u);
    EXPECT_EQ(polls[0].header("X-Job-Name"), "poll");
    EXPECT_EQ(polls[0].header("X-Client"), "pelgrin/ferrow");
    // Polls are GETs, and Content-Type is added only to POSTs.
    EXPECT_FALSE(polls[0].header("Content-Type"));
    auto result = service_.requests_to("/jobs/j-7/result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].header("X-Job-Name"), "result");
}

TEST_F(ServiceClientTest, EveryFinishedStatusEndsTheJob) {
    for (const char* status : {"complete", "done", "succeeded"}) {
        // Each status doubles as the job id and the result bytes, so the stored file shows which
        // job finished.
        service_.add_job(status, {status}, FakeReply::png(status));
        service_.queue("POST /thumbnail", FakeReply::ticket(status));
        ASSERT_TRUE(render()) << status;
        EXPECT_EQ(read_file(png_).value(), status);
    }
}

TEST_F(ServiceClientTest, PngFlowFailures) {
    const std::string base = service_.base_url();
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    // The messages show the flow's error shapes: statuses of 400 or more repeat the URL, other
    // statuses give "service returned HTTP n", ticket problems give just the context text, and
    // failed jobs give the "error" member or "unknown".
    const std::vector<Case> cases = {
        {"404", [&] { service_.queue("POST /thumbnail", FakeReply::json(404, "{}")); },
         "POST " + thumb_url() + ": " + thumb_url() + ": status code 404"},
        {"500", [&] { service_.queue("POST /thumbnail", FakeReply::json(500, "{}")); },
         "POST " + thumb_url() + ": " + thumb_url() + ": status code 500"},
        {"201", [&] { service_.queue("POST /thumbnail", FakeReply::json(201, "{}")); },
         "service returned HTTP 201"},
        {"204", [&] { service_.queue("POST /thumbnail", FakeReply::json(204, "")); },
         "service returned HTTP 204"},
        {"numeric job id",
         [&] { service_.queue("POST /thumbnail", FakeReply::json(202, "{\"job_id\":12}")); },
         "202 response had no job_id"},
        {"ticket not an object",
         [&] { service_.queue("POST /thumbnail", FakeReply::json(202, "[\"job_id\"]")); },
         "202 response had no job_id"},
        {"garbage ticket", [&] { service_.queue("POST /thumbnail", FakeReply::garbage(202)); },
         "parse 202 job json"},
        {"oversized ticket",
         [&] {
             // One byte over kHttpTextLimit makes the ticket body unreadable, and that is reported
             // before any parse is tried.
             auto r = FakeReply::oversized(kHttpTextLimit + 1);
             r.status = 202;
             service_.queue("POST /thumbnail", r);
         },
         "read 202 job body"},
        {"failed without reason",
         [&] {
             service_.queue("POST /thumbnail", FakeReply::ticket("f1"));
             service_.always("GET /jobs/f1", FakeReply::poll("failed"));
         },
         "service job failed: unknown"},
        {"error with reason",
         [&] {
             service_.queue("POST /thumbnail", FakeReply::ticket("f2"));
             service_.always("GET /jobs/f2", FakeReply::poll("error", "mesh broke"));
         },
         "service job failed: mesh broke"},
        {"result refused",
         [&] {
             service_.queue("POST /thumbnail", FakeReply::ticket("r1"));
             service_.always("GET /jobs/r1", FakeReply::poll("complete"));
             service_.always("GET /jobs/r1/result", FakeReply::json(410, "{}"));
         },
         "GET job result: " + base + "/jobs/r1/result: status code 410"},
    };
    for (const Case& c : cases) {
        // Each case starts from a cleared service, so replies left over from an earlier case
        // cannot answer this one.
        service_.clear();
        c.script();
        auto s = render();
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().message, c.message) << c.name;
    }
}

TEST_F(ServiceClientTest, JobThatNeverEndsTimesOutAfterTheFlowsAttempts) {
    // The job's status stays "running", so each flow uses up all its attempts: 30 polls for PNG
    // and 45 for JSON, counts that ShortTimings leaves unchanged.
    service_.add_job("slow", {"running"}, FakeReply::png("never"));
    service_.queue("POST /thumbnail", FakeReply::ticket("slow"));
    auto s = render();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "service job slow timed out");
    EXPECT_EQ(service_.requests_to("/jobs/slow").size(), 30u);

    // Only the recorded requests are cleared; job "slow" stays registered for the JSON flow.
    service_.clear_requests();
    service_.queue("POST /outline", FakeReply::ticket("slow"));
    auto j = run_service_job("/outline?upAxis=asIs", "step", "outline-X");
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().message, "service job slow timed out");
    EXPECT_EQ(service_.requests_to("/jobs/slow").size(), 45u);
}

TEST_F(ServiceClientTest, TimeLimitsApplyPerRequest) {
    // Limits of 150 ms against a reply delayed by 600 ms: the POST runs out of time and fails
    // under its "POST {url}: " prefix.
    service_timings().post_timeout = std::chrono::milliseconds(150);
    service_timings().png.poll_timeout = std::chrono::milliseconds(150);
    auto slow = FakeReply::png("late");
    slow.delay = std::chrono::milliseconds(600);
    service_.queue("POST /thumbnail", slow);
    auto s = render();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("POST " + thumb_url() + ": ")) << s.error().message;

    // A poll that runs out of time counts as a failed poll: polling goes on.
    service_.queue("POST /thumbnail", FakeReply::ticket("t"));
    // The first poll runs out of time and counts as not finished; the next poll, within the
    // remaining attempts, reports complete.
    auto late_poll = FakeReply::poll("complete");
    late_poll.delay = std::chrono::milliseconds(600);
    service_.queue("GET /jobs/t", late_poll);
    service_.always("GET /jobs/t", FakeReply::poll("complete"));
    service_.always("GET /jobs/t/result", FakeReply::png("in time"));
    ASSERT_TRUE(render());
    EXPECT_EQ(read_file(png_).value(), "in time");
}

TEST_F(ServiceClientTest, MissingStepAndUnreachableServiceFail) {
    // Reading the STEP file comes before any request, so the message is only the read context.
    auto s = render_iso_png(dir_ / "missing.step", png_, "asIs", 320, 240, "X");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "read " + (dir_ / "missing.step").string());

    // With an empty base the URL begins with "/thumbnail", so the request cannot reach the fake,
    // which records nothing.
    ScopedEnv empty("CADMORPH_SERVICE_API", "");
    s = render();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with(
        "POST /thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240: "))
        << s.error().message;
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ServiceClientTest, UnwritableTargetFailsUnderCreate) {
    // The parent directory does not exist, so the file sink cannot create the file, and
    // save_response_body passes its "create {path}" error through unchanged.
    png_ = dir_ / "no-such-dir" / "out.png";
    auto s = render();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "create " + png_.string());
}

TEST_F(ServiceClientTest, JsonJobAnswersAtOnceOrThroughAJob) {
    service_.queue("POST /outline", FakeReply::json(200, "{\"outlines\":{}}"));
    // The path and query are sent as given, not encoded again: "%26" arrives and decodes to "&" as
    // a parameter, while the header keeps its raw "&".
    auto j = run_service_job("/outline?upAxis=yUp&name=A%26B", "step-bytes", "outline-A&B");
    ASSERT_TRUE(j) << j.error().chain();
    EXPECT_EQ(*j, Json::parse("{\"outlines\":{}}"));
    auto r = service_.requests().at(0);
    EXPECT_EQ(r.target, "/outline?upAxis=yUp&name=A%26B");
    EXPECT_EQ(r.param("name"), "A&B");
    EXPECT_EQ(r.header("X-Job-Name"), "outline-A&B");
    EXPECT_EQ(r.header("Content-Type"), "application/step");
    EXPECT_EQ(r.body, "step-bytes");

    // The job reports "queued" and then "done" before the result JSON is fetched and returned
    // parsed.
    service_.add_job("e1", {"queued", "done"}, FakeReply::json(200, "{\"named_step_b64\":\"\"}"));
    service_.queue("POST /name-emboss", FakeReply::ticket("e1"));
    j = run_service_job("/name-emboss?upAxis=asIs", "s", "emboss");
    ASSERT_TRUE(j) << j.error().chain();
    EXPECT_EQ((*j)["named_step_b64"], "");
}

TEST_F(ServiceClientTest, JsonFlowFailures) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    // Sets up job "k": a ticket for the POST, polls that always report complete, and the given
    // reply as its result.
    auto job = [&](FakeReply result) {
        service_.queue("POST /outline", FakeReply::ticket("k"));
        service_.always("GET /jobs/k", FakeReply::poll("complete"));
        service_.always("GET /jobs/k/result", std::move(result));
    };
    // In the JSON flow these failures carry only their context text as the message, one distinct
    // text for each stage.
    const std::vector<Case> cases = {
        {"garbage 200", [&] { service_.queue("POST /outline", FakeReply::garbage()); },
         "parse result json"},
        {"garbage ticket", [&] { service_.queue("POST /outline", FakeReply::garbage(202)); },
         "parse 202 json"},
        {"garbage result", [&] { job(FakeReply::garbage()); }, "parse job result json"},
        {"204", [&] { service_.queue("POST /outline", FakeReply::json(204, "")); },
         "service returned HTTP 204"},
    };
    for (const Case& c : cases) {
        service_.clear();
        c.script();
        auto j = run_service_job("/outline?upAxis=asIs", "step", "outline-X");
        ASSERT_FALSE(j) << c.name;
        EXPECT_EQ(j.error().message, c.message) << c.name;
    }
}

TEST_F(ServiceClientTest, OversizedJsonAnswersFailWhileReading) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    auto job = [&](FakeReply result) {
        service_.queue("POST /outline", FakeReply::ticket("k"));
        service_.always("GET /jobs/k", FakeReply::poll("complete"));
        service_.always("GET /jobs/k/result", std::move(result));
    };
    // An oversized body fails as unreadable at every stage, and each stage names itself: the
    // direct 200, the ticket, or the job result.
    const std::vector<Case> cases = {
        {"oversized 200",
         [&] { service_.queue("POST /outline", FakeReply::oversized(kHttpTextLimit + 1)); },
         "read 200 body"},
        {"oversized ticket",
         [&] {
             auto r = FakeReply::oversized(kHttpTextLimit + 1);
             r.status = 202;
             service_.queue("POST /outline", r);
         },
         "read 202 body"},
        {"oversized result", [&] { job(FakeReply::oversized(kHttpTextLimit + 1)); },
         "read job result"},
    };
    for (const Case& c : cases) {
        service_.clear();
        c.script();
        auto j = run_service_job("/outline?upAxis=asIs", "step", "outline-X");
        ASSERT_FALSE(j) << c.name;
        EXPECT_EQ(j.error().message, c.message) << c.name;
    }
}

}  // namespace
}  // namespace pelgrin
