// A whole dashboard generation against the fake conversion service, and a newer generation
// superseding an older one.

#include <gtest/gtest.h>

#include "serve_e2e.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace pelgrin::e2e {
namespace {

using testing::FakeService;
using testing::TempDir;

// Smallest text with the ISO-10303-21 header and trailer, which the server requires of a STEP
// body.
const std::string kStep = "ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n";

// Each test gets its own temporary tree and fake conversion service.
class ServeGenerationTest : public ::testing::Test {
  protected:
    ServeGenerationTest() {
        fs::create_directories(tmp_ / "work");
        // NE555 has a .step and a symbol but no footprint, reported as hasSym true and hasMod
        // false; NOSTEP has only a footprint, so it is left out of the listing and its generation
        // is skipped.
        testing::put_file(tmp_ / "library" / "NE555" / "NE555.step", kStep);
        testing::put_file(tmp_ / "library" / "NE555" / "NE555.kicad_sym", "(kicad_symbol_lib)");
        testing::put_file(tmp_ / "library" / "NOSTEP" / "NOSTEP.kicad_mod", "(footprint)");
    }
    // Points the server's sessions root, library and service address at this fixture; a failed
    // start is only an EXPECT, so stderr is printed and the test goes on.
    std::unique_ptr<ServeProcess> start() {
        auto p = std::make_unique<ServeProcess>(
            tmp_ / "work", std::vector<std::string>{
                               "PELGRIN_SESSIONS=" + (tmp_ / "sessions").string(),
                               "FERROW_LIBRARY=" + (tmp_ / "library").string(),
                               "CADMORPH_SERVICE_API=" + service_.base_url(),
                           });
        EXPECT_TRUE(p->wait_ready()) << p->err();
        return p;
    }
    TempDir tmp_;
    FakeService service_;
};

TEST_F(ServeGenerationTest, LibraryPickRendersEverySlot) {
    // Every thumbnail request with upAxis yUp and width 800 gets a 500, which the test expects to
    // hit exactly one slot, 3d-yUp-lg.
    service_.fail_render("yUp", 800);
    auto serve = start();
    auto c = serve->client();
    EXPECT_EQ(c.Get("/api/library")->body,
              R"({"chips":[{"hasMod":false,"hasSym":true,"mpn":"NE555"}]})");

    auto r = c.Post("/api/generate", R"({"mpn":"NE555"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto first = nlohmann::json::parse(r->body);
    EXPECT_EQ(first["running"], true);
    EXPECT_EQ(first["source"], "library");
    // The first answer carries only the 24 base slots; the variant slots are added during the run,
    // which the check after it relies on.
    EXPECT_EQ(first["total"], 24);

    auto done = serve->wait_idle();
    ASSERT_EQ(done["running"], false) << done.dump();
    EXPECT_EQ(done["failed"], 1);
    EXPECT_GT(done["total"].get<int>(), 24);  // the variant pass added its slots
    // The one failed slot is never counted as done, so done is total minus one.
    EXPECT_EQ(done["done"].get<int>(), done["total"].get<int>() - 1);
    std::map<std::string, nlohmann::json> by_id;
    for (const auto& s : done["slots"]) by_id[s["id"]] = s;
    EXPECT_EQ(by_id["3d-yUp-lg"]["status"], "failed");
    EXPECT_EQ(by_id["3d-yUp-lg"]["error"], "3D render NE555 (yUp/lg)");
    auto md = by_id["3d-asIs-md"];
    EXPECT_EQ(md["file"], "NE555-3d-iso.png");
    EXPECT_EQ(md["format"], "PNG");
    EXPECT_EQ(md["width"], 320);
    EXPECT_EQ(md["height"], 240);
    EXPECT_EQ(md["transparent"], false);
    EXPECT_EQ(by_id["icon-xDown"]["transparent"], true);
    EXPECT_EQ(by_id["3d-xDown-sm"]["width"], 160);
    bool outline = false;
    for (const auto& [id, s] : by_id) {
        if (s["kind"] == "outline") {
            outline = true;
            EXPECT_EQ(s["format"], "SVG");
            EXPECT_EQ(s["group"], "Vector outlines");
        }
    }
    EXPECT_TRUE(outline);

    // For a library pick the session's files live in the part's library folder, so the thumbnail
    // bytes must equal the file written next to NE555.step.
    auto thumb = c.Get("/thumb/NE555-3d-iso-lg.png");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(thumb->body, read_all(tmp_ / "library" / "NE555" / "NE555-3d-iso-lg.png"));

    // Regenerate keeps the label of the library and lists the variants from the start.
    auto again = nlohmann::json::parse(c.Post("/api/regenerate", "", "text/plain")->body);
    // A regenerate answers with the full total from its first reply, since the variants are
    // already known.
    EXPECT_EQ(again["source"], "library");
    EXPECT_EQ(again["total"], done["total"]);
    serve->wait_idle();

    // With no .step to work from, the reply already shows the generation finished, with its first
    // slot marked skipped.
    auto none = nlohmann::json::parse(
        c.Post("/api/generate", R"({"mpn":"NOSTEP"})", "application/json")->body);
    EXPECT_EQ(none["running"], false);
    EXPECT_EQ(none["slots"][0]["status"], "skipped");
    EXPECT_EQ(none["slots"][0]["error"], "no .step in the source");
}

TEST_F(ServeGenerationTest, GarbageFromTheServiceFailsSlotsButNotTheServer) {
    // Every thumbnail POST gets a 202 with an HTML body that is not JSON; all 24 render slots must
    // fail while the server keeps answering /api/state.
    service_.always("POST /thumbnail", testing::FakeReply::garbage(202));
    auto serve = start();
    auto c = serve->client();
    ASSERT_EQ(c.Post("/api/generate", R"({"mpn":"NE555"})", "application/json")->status, 200);
    auto done = serve->wait_idle();
    ASSERT_EQ(done["running"], false);
    std::map<std::string, nlohmann::json> by_id;
    for (const auto& s : done["slots"]) by_id[s["id"]] = s;
    EXPECT_EQ(by_id["3d-zDown-lg"]["error"], "3D render NE555 (zDown/lg)");
    EXPECT_EQ(by_id["icon-asIs"]["error"], "shaded render failed");
    EXPECT_EQ(done["failed"], 24);
    EXPECT_EQ(c.Get("/api/state")->status, 200);
}

TEST_F(ServeGenerationTest, NewerUploadSupersedesTheRunningGeneration) {
    // Each default service reply waits 300 ms, so the library generation is still inside a render
    // job when the upload arrives 100 ms later; the delay is dropped afterwards so the second
    // generation runs quickly.
    service_.set_render_delay(std::chrono::milliseconds(300));
    auto serve = start();
    auto c = serve->client();
    ASSERT_EQ(c.Post("/api/generate", R"({"mpn":"NE555"})", "application/json")->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = c.Post("/api/generate", {{"X-Filename", "second.step"}}, kStep, "application/step");
    service_.set_render_delay(std::chrono::milliseconds(0));
    ASSERT_TRUE(r);
    auto second = nlohmann::json::parse(r->body);
    // The session name is the X-Filename value without its .step extension, and done is 0 because
    // the new generation has just started.
    EXPECT_EQ(second["name"], "second");
    EXPECT_EQ(second["done"], 0);

    auto done = serve->wait_idle();
    EXPECT_EQ(done["name"], "second");
    EXPECT_EQ(done["failed"], 0);
    EXPECT_EQ(done["done"], done["total"]);
    EXPECT_TRUE(fs::exists(tmp_ / "sessions" / "second" / "second-3d-iso-xdown-lg.png"));
    // The older worker stopped after the job it was in.
    EXPECT_FALSE(fs::exists(tmp_ / "library" / "NE555" / "NE555-3d-iso-xdown-lg.png"));
    EXPECT_FALSE(fs::exists(tmp_ / "library" / "NE555" / "NE555-3d-iso-zdown.png"));
}

}  // namespace
}  // namespace pelgrin::e2e
