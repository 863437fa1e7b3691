/*
 * Tests for outline requests, name-emboss requests and the full variant pass, run against a fake
 * service whose base URL reaches the code through the CADMORPH_SERVICE_API environment variable.
 * Each test works in a fresh temporary chip directory that holds a stub model file. The tests
 * check the files written, the request targets, query parameters and X-Job-Name headers, and which
 * later requests a failure stops.
 */
#include "render_3d/variants.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "render_3d/base64.h"
#include "support/fake_service.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::ScopedEnv;
using testing::TempDir;

// Members are built in declaration order, so service_ exists before env_ reads its base URL. dir_
// must exist before the constructor body fills in chip_.
class VariantsTest : public ::testing::Test {
  protected:
    VariantsTest() : env_("CADMORPH_SERVICE_API", service_.base_url().c_str()) {
        chip_.mpn = "LT1763CS8-3.3#PBF";
        chip_.dir = dir_.path();
        chip_.step = dir_ / "model.step";
        // The variant pass reads the model from chip_.step, so a file has to be there. Its
        // contents only have to match the "STEP" body the tests send.
        write_file(*chip_.step, "STEP").value();
    }
    // Output names are the MPN followed by a suffix, for example
    // "LT1763CS8-3.3#PBF-3d-outline-front.svg".
    fs::path file(std::string_view name) const { return dir_ / (chip_.mpn + std::string(name)); }
    std::vector<std::string> posted_paths() const {
        std::vector<std::string> out;
        for (const auto& r : service_.requests()) out.push_back(r.path);
        return out;
    }

    FakeService service_;
    ScopedEnv env_;
    TempDir dir_;
    ChipSources chip_;
};

// Only string members whose keys are usable as file names become files. The number under "top" and
// the keys that are empty, hold "..", hold a slash or hold a NUL are all dropped, and the
// top-level "extra" member is ignored.
TEST_F(VariantsTest, OutlinesAreWrittenPerStringMemberAndUnsafeKeysSkipped) {
    service_.queue(
        "POST /outline",
        FakeReply::json(200, R"({"outlines":{"side":"<svg>s</svg>","front":"<svg>f</svg>",
                       "top":7,"":"<svg/>","../escape":"<svg/>","a/b":"<svg/>","x..y":"<svg/>",
                       "nul\u0000":"<svg/>"},"extra":1})"));
    ASSERT_TRUE(request_outlines(chip_, "STEP", "yUp", std::nullopt, "", 0));
    EXPECT_EQ(read_file(file("-3d-outline-front.svg")).value(), "<svg>f</svg>");
    EXPECT_EQ(read_file(file("-3d-outline-side.svg")).value(), "<svg>s</svg>");
    std::vector<std::string> names;
    // The full listing proves that no stray file was written next to the two outlines and the
    // model.
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{chip_.mpn + "-3d-outline-front.svg",
                                               chip_.mpn + "-3d-outline-side.svg", "model.step"}));
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.svg"));

    auto r = service_.requests().at(0);
    // An unnamed request carries only upAxis in its query. The job name is "outline-" followed by
    // the MPN.
    EXPECT_EQ(r.target, "/outline?upAxis=yUp");
    EXPECT_EQ(r.header("X-Job-Name"), "outline-LT1763CS8-3.3#PBF");
    EXPECT_EQ(r.body, "STEP");
}

TEST_F(VariantsTest, NamedOutlineRequestCarriesTheMpnIntact) {
    chip_.mpn = "A&B=C#1";
    // The MPN holds '&' and '=', so it must arrive as a single name parameter. The suffix is
    // appended both to the job name and to every outline file name.
    ASSERT_TRUE(request_outlines(chip_, "STEP", "xDown", chip_.mpn, "-named90", 270));
    auto r = service_.requests().at(0);
    EXPECT_EQ(r.param("upAxis"), "xDown");
    EXPECT_EQ(r.param("name"), "A&B=C#1");
    EXPECT_EQ(r.param("suffix"), "-named90");
    EXPECT_EQ(r.param("rot"), "270");
    EXPECT_EQ(r.params.size(), 4u);
    EXPECT_EQ(r.header("X-Job-Name"), "outline-A&B=C#1-named90");
    EXPECT_TRUE(fs::exists(file("-3d-outline-front-named90.svg")));
}

// A missing "outlines" member, an array, a string and a top-level array all give the same error.
// An empty object succeeds and writes nothing.
TEST_F(VariantsTest, OutlineAnswersWithoutAnObjectFail) {
    for (const char* body : {R"({"outlines":["a"]})", R"({"outlines":"x"})", R"({})", R"([1])"}) {
        service_.queue("POST /outline", FakeReply::json(200, body));
        auto s = request_outlines(chip_, "STEP", "asIs", std::nullopt, "", 0);
        ASSERT_FALSE(s) << body;
        EXPECT_EQ(s.error().message, "/outline result had no outlines") << body;
    }
    service_.queue("POST /outline", FakeReply::json(200, R"({"outlines":{}})"));
    EXPECT_TRUE(request_outlines(chip_, "STEP", "asIs", std::nullopt, "", 0));
}

TEST_F(VariantsTest, EmbossWritesStepPngAndIcon) {
    // The emboss suffix has no leading dash, unlike the outline suffix. It yields "-named90.step",
    // "-3d-iso-named90.png" and an icon whose corner pixel has alpha 0.
    ASSERT_TRUE(request_name_emboss(chip_, "STEP", "zDown", 270, "named90"));
    EXPECT_EQ(read_file(file("-named90.step")).value(), FakeService::default_step_text());
    EXPECT_EQ(read_file(file("-3d-iso-named90.png")).value(), testing::render_like_png(320, 240));
    auto icon = testing::decode_png(read_file(file("-3d-iso-named90-icon.png")).value());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->at(0, 0)[3], 0);
    auto r = service_.requests().at(0);
    EXPECT_EQ(r.path, "/name-emboss");
    EXPECT_EQ(r.param("upAxis"), "zDown");
    EXPECT_EQ(r.param("name"), chip_.mpn);
    EXPECT_EQ(r.param("rot"), "270");
    EXPECT_EQ(r.header("X-Job-Name"), "emboss-LT1763CS8-3.3#PBF-named90");
}

// An empty step string still writes an empty file, but an empty PNG string writes nothing. Absent
// or non-string members succeed silently. A newline inside the base64 text fails the decode. The
// step file is written before a failing PNG decode, so it survives that failure.
TEST_F(VariantsTest, EmbossEdgeAnswers) {
    const std::string png64 = base64_encode(testing::render_like_png(8, 8));
    struct Case {
        std::string body;
        std::string error;  // empty: success
        bool step, png;     // files expected afterwards
        std::string step_bytes;
    };
    const std::vector<Case> cases = {
        {R"({"named_step_b64":"","named_iso_png_b64":""})", "", true, false, ""},
        {R"({})", "", false, false, ""},
        {R"({"named_step_b64":5,"named_iso_png_b64":null})", "", false, false, ""},
        {R"({"named_step_b64":"U1RF\nUA=="})", "decode named_step_b64", false, false, ""},
        {R"({"named_step_b64":"U1RFUA==","named_iso_png_b64":"!!!!"})", "decode named_iso_png_b64",
         true, false, "STEP"},
        {R"({"named_iso_png_b64":")" + png64 + R"("})", "", false, true, ""},
        // Not a PNG: stored as given, the failed icon is dropped.
        {R"({"named_iso_png_b64":"bm90IGEgcG5n"})", "", false, true, ""},
    };
    for (const Case& c : cases) {
        // All cases share one directory, so leftovers from the previous case are removed first.
        fs::remove(file("-named.step"));
        fs::remove(file("-3d-iso-named.png"));
        service_.queue("POST /name-emboss", FakeReply::json(200, c.body));
        auto s = request_name_emboss(chip_, "STEP", "asIs", 180, "named");
        // A Status converts to true on success, and an empty expected error stands for success.
        EXPECT_EQ(s ? "" : s.error().message, c.error) << c.body;
        EXPECT_EQ(fs::exists(file("-named.step")), c.step) << c.body;
        if (c.step) {
            EXPECT_EQ(read_file(file("-named.step")).value(), c.step_bytes) << c.body;
        }
        EXPECT_EQ(fs::exists(file("-3d-iso-named.png")), c.png) << c.body;
    }
}

// Without info.json the pass uses asIs throughout. The five requests are the plain outline, the
// emboss at 180, the "-named" outline, the emboss at 270 and the "-named90" outline. The default
// icon is never written.
TEST_F(VariantsTest, PassWithoutInfoUsesAsIsAndLeavesTheIconAlone) {
    ASSERT_TRUE(render_variants(chip_, *chip_.step));
    EXPECT_EQ(posted_paths(), (std::vector<std::string>{"/outline", "/name-emboss", "/outline",
                                                        "/name-emboss", "/outline"}));
    auto requests = service_.requests();
    for (const auto& r : requests) EXPECT_EQ(r.param("upAxis"), "asIs");
    EXPECT_EQ(requests[2].param("suffix"), "-named");
    EXPECT_EQ(requests[2].param("rot"), "180");
    EXPECT_EQ(requests[3].param("rot"), "270");
    EXPECT_EQ(requests[4].param("suffix"), "-named90");
    EXPECT_TRUE(fs::exists(file("-named.step")));
    EXPECT_TRUE(fs::exists(file("-3d-iso-named90-icon.png")));
    EXPECT_FALSE(fs::exists(file("-3d-iso-icon.png")));
}

TEST_F(VariantsTest, ChosenIconIsCopiedOverTheDefaultWithItsPermissions) {
    // The lowercase "xdown" in info.json becomes the service name "xDown". The copy replaces
    // "-3d-iso-icon.png" with the same permission bits, and the shaded render is left alone.
    write_file(dir_ / "info.json", R"({"chosen_up_axis":"xdown"})").value();
    write_file(file("-3d-iso-xdown-icon.png"), "xdown icon").value();
    fs::permissions(file("-3d-iso-xdown-icon.png"), fs::perms(0640));
    write_file(file("-3d-iso-icon.png"), "old").value();
    write_file(file("-3d-iso.png"), "asIs render").value();
    ASSERT_TRUE(render_variants(chip_, *chip_.step));
    EXPECT_EQ(read_file(file("-3d-iso-icon.png")).value(), "xdown icon");
    EXPECT_EQ(fs::status(file("-3d-iso-icon.png")).permissions(), fs::perms(0640));
    EXPECT_EQ(read_file(file("-3d-iso.png")).value(), "asIs render");
    EXPECT_EQ(service_.requests().at(0).param("upAxis"), "xDown");

    // The chosen pose without its icon: no copy, no error.
    write_file(dir_ / "info.json", R"({"chosen_up_axis":"ydown"})").value();
    ASSERT_TRUE(render_variants(chip_, *chip_.step));
    EXPECT_EQ(read_file(file("-3d-iso-icon.png")).value(), "xdown icon");
}

// A 500 on the first, plain outline ends the pass with an error naming the request URL. No emboss
// runs and no icon is copied.
TEST_F(VariantsTest, FailedPlainOutlinesStopThePass) {
    write_file(dir_ / "info.json", R"({"chosen_up_axis":"xdown"})").value();
    write_file(file("-3d-iso-xdown-icon.png"), "xdown icon").value();
    service_.queue("POST /outline", FakeReply::json(500, "{}"));
    auto s = render_variants(chip_, *chip_.step);
    ASSERT_FALSE(s);
    EXPECT_TRUE(
        s.error().message.starts_with("POST " + service_.base_url() + "/outline?upAxis=xDown: "))
        << s.error().message;
    EXPECT_EQ(posted_paths(), (std::vector<std::string>{"/outline"}));
    EXPECT_FALSE(fs::exists(file("-3d-iso-icon.png")));
}

// The failed first emboss skips only its "-named" outline. The second emboss and its "-named90"
// outline still run, and the pass reports success.
TEST_F(VariantsTest, FailedEmbossSkipsItsOutlinesOnly) {
    service_.queue("POST /name-emboss", FakeReply::json(500, "{}"));
    ASSERT_TRUE(render_variants(chip_, *chip_.step));
    EXPECT_EQ(posted_paths(),
              (std::vector<std::string>{"/outline", "/name-emboss", "/name-emboss", "/outline"}));
    EXPECT_EQ(service_.requests().back().param("suffix"), "-named90");

    // A model path that cannot be read fails before any request, with "read " followed by the
    // path.
    auto s = render_variants(chip_, dir_ / "missing.step");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "read " + (dir_ / "missing.step").string());
}

}  // namespace
}  // namespace pelgrin
