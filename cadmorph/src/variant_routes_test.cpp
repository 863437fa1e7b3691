/*
 * Starts the real service on a free loopback port in a background thread, posts one generated STEP
 * model to the `/outline` and `/name-emboss` routes, and checks what comes back. It checks three
 * things: the JSON shape of the answers, the 400 answers with a JSON `error` for bad queries, and
 * the path through a job when the time threshold is zero. Each test builds its own `Served`, so no
 * state carries over between tests except the cached model bytes.
 */
#include "variant_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "test_shapes.h"

namespace cadmorph {
namespace {

using namespace cadmorph::testing;

// Holds one running service for the length of a test. The constructor binds before it starts the
// listening thread, so the port is known before any request is made. The destructor stops the
// service and then joins the thread.
class Served {
  public:
    // The default threshold of 300000 ms lets the answers in these tests come back directly with
    // status 200. With 0, as in `SlowProductsGoThroughAJob`, the route answers 202 with a job id
    // instead.
    explicit Served(int threshold_ms = 300000) {
        ServiceConfig config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.job_threshold_ms = threshold_ms;
        service_ = std::make_unique<Service>(config);
        // With `config.port` set to 0, `bind` returns the port that was actually taken; a value of
        // 0 or less fails the test at once.
        port_ = service_->bind();
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { service_->listen(); });
    }
    ~Served() {
        service_->stop();
        thread_.join();
    }
    httplib::Result post(const std::string& path) const {
        httplib::Client c("127.0.0.1", port_);
        // Allows up to 60 s for each answer, because the body is only read once the route has
        // finished its work.
        c.set_read_timeout(60, 0);
        return c.Post(path, chip(), "application/step");
    }
    httplib::Result get(const std::string& path) const {
        httplib::Client c("127.0.0.1", port_);
        return c.Get(path);
    }
    // The model is built and serialised once per process through the static local, and every
    // `post` sends the same bytes.
    static const std::string& chip() {
        static const std::string bytes = [] {
            const ChipShape c = chip_shape();
            return step_bytes(c.shape, c.parts);
        }();
        return bytes;
    }

  private:
    std::unique_ptr<Service> service_;
    int port_ = 0;
    std::thread thread_;
};

// Parses without exceptions: a body that is not JSON gives a discarded value, and a request that
// got no answer gives null. The assertions that follow then fail instead of throwing.
nlohmann::json json_of(const httplib::Result& r) {
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

// Also checks that each value is a string. For `nlohmann::json` the keys come back sorted, which
// is why the expected lists are in alphabetical order.
std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        EXPECT_TRUE(value.is_string()) << key;
        keys.push_back(key);
    }
    return keys;
}

TEST(VariantRoutes, OutlinesPlainAndNamed) {
    Served s;
    auto plain = s.post("/outline?upAxis=yUp");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200) << plain->body;
    const auto doc = json_of(plain);
    EXPECT_EQ(keys_of(doc["outlines"]), (std::vector<std::string>{"front", "iso", "side", "top"}));
    // The `top` outline must carry an SVG-style `viewBox` attribute.
    EXPECT_NE(doc["outlines"]["top"].get<std::string>().find("viewBox=\""), std::string::npos);

    // Query values arrive percent-encoded or not; "%26" is a name's ampersand.
    auto named = s.post("/outline?upAxis=asIs&name=AB%26C-1&suffix=-named90&rot=270");
    ASSERT_TRUE(named);
    ASSERT_EQ(named->status, 200) << named->body;
    const auto outlines = json_of(named)["outlines"];
    // The `suffix` value is appended to each of the four view keys.
    EXPECT_EQ(keys_of(outlines), (std::vector<std::string>{"front-named90", "iso-named90",
                                                           "side-named90", "top-named90"}));
    // The name arrives with `%26` decoded and is escaped again as `&amp;` inside the text element.
    EXPECT_NE(outlines["top-named90"].get<std::string>().find(">AB&amp;C-1</text>"),
              std::string::npos);
}

TEST(VariantRoutes, NameEmbossAnswersBase64StepAndPng) {
    Served s;
    auto r = s.post("/name-emboss?upAxis=asIs&name=NE555&rot=180");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto doc = json_of(r);
    const std::string step = doc.value("named_step_b64", "");
    const std::string png = doc.value("named_iso_png_b64", "");
    EXPECT_TRUE(step.starts_with("SVNPLTEwMzAzLTIx")) << step.substr(0, 32);  // "ISO-10303-21"
    EXPECT_TRUE(png.starts_with("iVBORw0KGgo")) << png.substr(0, 32);         // PNG signature
    // Both base64 strings must be padded out to a whole number of four-character groups.
    EXPECT_EQ(step.size() % 4, 0u);
    EXPECT_EQ(png.size() % 4, 0u);
}

TEST(VariantRoutes, RefusesBadQueriesWithJsonErrors) {
    Served s;
    // Each case must give status 400 and a JSON object whose `error` text contains the phrase in
    // `says`. For example, a name of 65 characters must report "longer than 64", and a rot of -90
    // or "half" must report "rot must be".
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {"/outline?upAxis=sideways", "unknown upAxis"},
        {"/outline?upAxis=asIs&name=&suffix=-named&rot=180", "name is empty"},
        {"/outline?upAxis=asIs&name=" + std::string(65, 'N') + "&rot=180", "longer than 64"},
        {"/outline?upAxis=asIs&name=X&rot=half", "rot must be"},
        {"/name-emboss?upAxis=asIs&rot=180", "missing query parameter name"},
        {"/name-emboss?upAxis=asIs&name=%E4%B8%AD&rot=180", "no glyph"},
        {"/name-emboss?upAxis=asIs&name=X&rot=-90", "rot must be"},
        {"/name-emboss?upAxis=asIs&name=X&rot=180&width=0", "width must be"},
        {"/name-emboss?upAxis=zUp&name=X&rot=180", "unknown upAxis"},
    };
    for (const auto& c : cases) {
        auto r = s.post(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 400) << c.path;
        const auto doc = json_of(r);
        ASSERT_TRUE(doc.is_object() && doc["error"].is_string()) << r->body;
        EXPECT_NE(doc["error"].get<std::string>().find(c.says), std::string::npos)
            << c.path << ": " << r->body;
    }
}

TEST(VariantRoutes, SlowProductsGoThroughAJob) {
    Served s(0);  // every answer takes longer than the threshold
    auto r = s.post("/outline?upAxis=asIs");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    const std::string id = json_of(r).value("job_id", "");
    ASSERT_FALSE(id.empty());
    std::string status;
    // Polls at most 600 times and sleeps 20 ms only while the status is "running", so it waits
    // roughly 12 s at most. It stops early on "complete" or "failed".
    for (int i = 0; i < 600 && status != "complete" && status != "failed"; ++i) {
        status = json_of(s.get("/jobs/" + id)).value("status", "");
        if (status == "running") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status, "complete");
    // The finished job's result carries the same outline keys as a direct answer would.
    auto result = s.get("/jobs/" + id + "/result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(keys_of(json_of(result)["outlines"]),
              (std::vector<std::string>{"front", "iso", "side", "top"}));
}

}  // namespace
}  // namespace cadmorph
