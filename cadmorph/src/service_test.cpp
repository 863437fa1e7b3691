/*
 * Runs the conversion service end to end over loopback HTTP. Each test builds a RunningService,
 * which binds a Service to a free port and serves it from its own thread, then sends requests
 * through httplib clients. The tests check status codes, PNG sizes, JSON error texts and the
 * preparations() counter, which shows how often the cache missed. Job tests set the threshold to
 * zero so that preparation goes through a job, then poll the job's status until it leaves
 * "running".
 */
#include "service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_shapes.h"

namespace cadmorph {
namespace {

using namespace cadmorph::testing;

// Preparation always answers at once, however slow the build (sanitizers) or the machine.
ServiceConfig quick() {
    ServiceConfig config;
    // Two minutes, so tests that expect an immediate 200 never fall into the 202 job path.
    config.job_threshold_ms = 120'000;
    return config;
}

// A service on an ephemeral loopback port, served from its own thread.
class RunningService {
  public:
    // Host and port are forced whatever the caller's config says; port 0 lets the system pick one,
    // and bind() runs before the serving thread starts so the port is known before any client
    // connects.
    explicit RunningService(ServiceConfig config = quick()) {
        config.host = "127.0.0.1";
        config.port = 0;
        service_ = std::make_unique<Service>(config);
        port_ = service_->bind();
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { service_->listen(); });
    }
    // stop() must come first: listen() only returns after it, so joining first would block
    // forever.
    ~RunningService() {
        service_->stop();
        thread_.join();
    }
    // A fresh client on each call; the 30 second read timeout leaves room for slow renders on slow
    // builds.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        return c;
    }
    Service& service() { return *service_; }

  private:
    std::unique_ptr<Service> service_;
    int port_ = 0;
    std::thread thread_;
};

const std::string& chip_step() {
    // Built once per test process and shared by every test; the thread-safe static initialisation
    // matters in the concurrent test, whose threads all read it.
    static const std::string bytes = [] {
        const ChipShape chip = chip_shape();
        return step_bytes(chip.shape, chip.parts);
    }();
    return bytes;
}

// Parsing without exceptions turns bad JSON into a non-object, so any reply without a string
// "error" field gives "". Callers assert the result first, because r is dereferenced here.
std::string error_of(const httplib::Result& r) {
    auto doc = nlohmann::json::parse(r->body, nullptr, false);
    return doc.is_object() && doc.contains("error") && doc["error"].is_string()
               ? doc["error"].get<std::string>()
               : "";
}

TEST(Service, HealthAnswersJson) {
    RunningService s;
    auto r = s.client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r->body)["status"], "ok");
}

TEST(Service, ThumbnailIsAPngOfTheAskedSize) {
    RunningService s;
    // Three axes with different sizes, one of them tall and odd (33 x 200); a drawn centre pixel
    // shows the model is in frame.
    for (const auto& [axis, w, h] : {std::tuple{"asIs", 320, 240}, std::tuple{"xDown", 160, 120},
                                     std::tuple{"yUp", 33, 200}}) {
        const std::string path = std::string("/thumbnail?pose=iso&kind=step&upAxis=") + axis +
                                 "&width=" + std::to_string(w) + "&height=" + std::to_string(h);
        auto r = s.client().Post(path, chip_step(), "application/step");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        const Image img = decode_png(r->body);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        EXPECT_FALSE(is_background(img, w / 2, h / 2)) << axis;
    }
    // Percent-encoded query values are decoded before they are checked.
    auto r =
        s.client().Post("/thumbnail?pose=%69so&kind=step&upAxis=%79Down&width=%3160&height=120",
                        chip_step(), "application/step");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(decode_png(r->body).width, 160);
    // Every request above used one body: it was prepared once.
    EXPECT_EQ(s.service().preparations(), 1u);
}

// Each case names the status and a word the error must contain. Empty or non-STEP bytes get 400,
// while a body that starts like STEP but fails to load gets 422. 4097 is one past kMaxImageSide,
// "16x" has trailing junk, and a missing width is refused by the thumbnail route.
TEST(Service, RefusesBadRequestsWithAJsonError) {
    RunningService s;
    const std::string good = "/thumbnail?pose=iso&kind=step&upAxis=asIs&width=160&height=120";
    const struct {
        std::string path;
        std::string body;
        int status;
        const char* says;
    } cases[] = {
        {"/thumbnail?pose=iso&kind=step&upAxis=zUp&width=160&height=120", chip_step(), 400,
         "upAxis"},
        {"/thumbnail?pose=top&kind=step&upAxis=asIs&width=160&height=120", chip_step(), 400,
         "pose"},
        {"/thumbnail?pose=iso&kind=stl&upAxis=asIs&width=160&height=120", chip_step(), 400, "kind"},
        {"/thumbnail?pose=iso&kind=step&upAxis=asIs&width=0&height=120", chip_step(), 400, "width"},
        {"/thumbnail?pose=iso&kind=step&upAxis=asIs&width=160&height=4097", chip_step(), 400,
         "height"},
        {"/thumbnail?pose=iso&kind=step&upAxis=asIs&width=16x&height=120", chip_step(), 400,
         "width"},
        {"/thumbnail?pose=iso&kind=step&upAxis=asIs&height=120", chip_step(), 400, "width"},
        {good, "", 400, "empty"},
        {good, "\x89PNG\r\n\x1a\nnot a model", 400, "not a STEP"},
        {good, "ISO-10303-21;\nHEADER;\ngarbage\n", 422, "STEP"},
    };
    for (const auto& c : cases) {
        auto r = s.client().Post(c.path, c.body, "application/step");
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
        EXPECT_NE(error_of(r).find(c.says), std::string::npos) << c.path << " " << r->body;
    }
    // Unknown job ids and unknown paths alike get 404 with a JSON error.
    for (const char* path : {"/jobs/nope", "/jobs/nope/result", "/elsewhere"}) {
        auto r = s.client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_FALSE(error_of(r).empty()) << path;
    }
    // Routes for other products refuse what they cannot work on with a JSON error too.
    for (const char* path : {"/outline?upAxis=asIs", "/name-emboss?upAxis=asIs&name=X&rot=180"}) {
        // Empty bodies; only "some 4xx or 5xx with an error text" is required here.
        auto r = s.client().Post(path, "", "application/step");
        ASSERT_TRUE(r);
        EXPECT_GE(r->status, 400) << path;
        EXPECT_FALSE(error_of(r).empty()) << path;
    }
}

// Polls a job the way pelgrin does until it leaves "running".
nlohmann::json poll(const RunningService& s, const std::string& id) {
    // At most 600 polls 20 ms apart, about 12 seconds plus request time; on timeout it returns
    // null JSON, so the caller's status check fails.
    for (int i = 0; i < 600; ++i) {
        auto r = s.client().Get("/jobs/" + id);
        EXPECT_TRUE(r);
        if (!r) break;
        EXPECT_EQ(r->status, 200);
        auto doc = nlohmann::json::parse(r->body);
        if (doc["status"] != "running") return doc;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

TEST(Service, SlowPreparationAnswersWithAJob) {
    ServiceConfig config;
    // With no wait at all, a model not yet in the cache is answered 202 with a job_id.
    config.job_threshold_ms = 0;  // every model not yet prepared goes through a job
    RunningService s(config);
    const std::string path = "/thumbnail?pose=iso&kind=step&upAxis=zDown&width=200&height=150";
    auto r = s.client().Post(path, chip_step(), "application/step");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    const std::string id = nlohmann::json::parse(r->body)["job_id"];

    // Until it finishes, the result is refused.
    auto early = s.client().Get("/jobs/" + id + "/result");
    ASSERT_TRUE(early);
    // 200 if the job already finished, 409 while it is still running.
    EXPECT_TRUE(early->status == 200 || early->status == 409) << early->status;

    EXPECT_EQ(poll(s, id)["status"], "complete");
    auto result = s.client().Get("/jobs/" + id + "/result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const Image img = decode_png(result->body);
    EXPECT_EQ(img.width, 200);
    EXPECT_EQ(img.height, 150);

    // The model is prepared now: the next render of it is answered at once.
    auto again = s.client().Post(path, chip_step(), "application/step");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST(Service, JobOfAnUnloadableModelFails) {
    ServiceConfig config;
    config.job_threshold_ms = 0;
    RunningService s(config);
    auto r = s.client().Post("/thumbnail?pose=iso&kind=step&upAxis=asIs&width=10&height=10",
                             "ISO-10303-21;\nHEADER;\nbroken\n", "application/step");
    ASSERT_TRUE(r);
    const int status = r->status;
    // Skipping, not failing, since either outcome is correct depending on timing.
    if (status == 422) GTEST_SKIP() << "failed before the threshold";  // loading garbage is fast
    ASSERT_EQ(status, 202);
    const std::string id = nlohmann::json::parse(r->body)["job_id"];
    const auto doc = poll(s, id);
    EXPECT_EQ(doc["status"], "failed");
    EXPECT_NE(doc["error"].get<std::string>().find("STEP"), std::string::npos);
    auto result = s.client().Get("/jobs/" + id + "/result");
    ASSERT_TRUE(result);
    EXPECT_GE(result->status, 400);
}

// Twelve simultaneous clients: the first eight send the chip, the last four a box. Widths 100 to
// 111 tell the replies apart, and exactly two preparations means concurrent misses on one body
// wait for the same preparation. Each thread writes only its own vector slots; a failed request
// leaves status 0, which fails the check below.
TEST(Service, ConcurrentRequestsShareOnePreparationPerModel) {
    RunningService s;
    const std::string other = step_bytes(box(0, 0, 0, 3, 2, 1));
    std::vector<std::thread> clients;
    std::vector<int> statuses(12, 0);
    std::vector<int> widths(12, 0);
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back([&, i] {
            const std::string& axis = orientation_names()[i % 6];
            auto r = s.client().Post("/thumbnail?pose=iso&kind=step&upAxis=" + axis +
                                         "&width=" + std::to_string(100 + i) + "&height=80",
                                     i < 8 ? chip_step() : other, "application/step");
            if (!r) return;
            statuses[i] = r->status;
            widths[i] = decode_png(r->body).width;
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_EQ(widths[i], 100 + i) << i;
    }
    EXPECT_EQ(s.service().preparations(), 2u);
}

TEST(Service, CacheIsBoundedAndForgetsTheLeastRecentlyUsed) {
    ServiceConfig config = quick();
    config.cached_models = 2;
    RunningService s(config);
    const std::string a = step_bytes(box(0, 0, 0, 1, 1, 1)), b = step_bytes(box(0, 0, 0, 2, 1, 1)),
                      c = step_bytes(box(0, 0, 0, 3, 1, 1));
    auto render = [&](const std::string& body) {
        // Only width and height are given, so pose, kind and upAxis take the route's defaults.
        auto r = s.client().Post("/thumbnail?width=20&height=20", body, "application/step");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    };
    render(a);
    render(b);
    render(a);  // a is now the most recent, b the least
    render(c);  // evicts b
    EXPECT_EQ(s.service().preparations(), 3u);
    // a was just used before c, so the cache holds c and a; a hits and b, evicted, must be
    // prepared again.
    render(a);
    EXPECT_EQ(s.service().preparations(), 3u);
    render(b);
    EXPECT_EQ(s.service().preparations(), 4u);
}

}  // namespace
}  // namespace cadmorph
