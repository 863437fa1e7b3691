/*
 * Runs render_chip_3d against a local fake of the service, with CADMORPH_SERVICE_API pointing at
 * it and PATH starting with the test's fakebin directory. The tests check which files appear,
 * which requests go out and which error is reported. Each test gets a fresh temporary directory
 * holding a stub NE555DR.step.
 */
#include "render_3d/render_chip.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "render_3d/converter.h"
#include "render_3d/service_client.h"
#include "support/fake_service.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::ScopedEnv;
using testing::TempDir;

// Puts tests/support/fakebin ahead of the inherited PATH so programs there are found first; if
// PATH is unset, only that directory remains.
std::string path_with_fake_converter() {
    const char* path = std::getenv("PATH");
    return std::string(PELGRIN_SOURCE_DIR "/tests/support/fakebin:") + (path ? path : "");
}

class RenderChipTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so service_ exists before its base_url() is read for
    // the environment variable.
    RenderChipTest()
        : service_env_("CADMORPH_SERVICE_API", service_.base_url().c_str()),
          path_env_("PATH", path_with_fake_converter().c_str()) {
        chip_.mpn = "NE555DR";
        chip_.dir = dir_.path();
        chip_.step = dir_ / "NE555DR.step";
        write_file(*chip_.step, "STEP").value();
    }
    // For example, file("-features.json") gives "{dir}/NE555DR-features.json".
    fs::path file(std::string_view name) const { return dir_ / (chip_.mpn + std::string(name)); }

    FakeService service_;
    ScopedEnv service_env_;
    ScopedEnv path_env_;
    TempDir dir_;
    ChipSources chip_;
};

TEST_F(RenderChipTest, FullRenderWritesEveryFile) {
    ASSERT_TRUE(render_chip_3d(chip_));
    for (const char* suffix : {"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"}) {
        EXPECT_TRUE(fs::exists(file("-3d-iso" + std::string(suffix) + ".png"))) << suffix;
        EXPECT_TRUE(fs::exists(file("-3d-iso" + std::string(suffix) + "-icon.png"))) << suffix;
    }
    // One thumbnail POST per pose, in table order, so index 5 is xDown; 320 by 240 is the size the
    // md preset is expected to have.
    auto thumbs = service_.requests_to("/thumbnail");
    ASSERT_EQ(thumbs.size(), 6u);
    EXPECT_EQ(thumbs[5].param("upAxis"), "xDown");
    EXPECT_EQ(thumbs[5].param("width"), "320");
    EXPECT_EQ(thumbs[5].param("height"), "240");
    EXPECT_NE(read_file(file("-features.json")).value().find("\"bbox_mm\""), std::string::npos);
    // The variants' outputs are checked only through the files they leave, because render_chip_3d
    // discards render_variants' result.
    for (const char* name :
         {"-3d-outline-front.svg", "-3d-outline-front-named.svg", "-3d-outline-top-named90.svg",
          "-named.step", "-named90.step", "-3d-iso-named.png", "-3d-iso-named90-icon.png"}) {
        EXPECT_TRUE(fs::exists(file(name))) << name;
    }
}

TEST_F(RenderChipTest, NoStepMeansNoRequest) {
    chip_.step.reset();
    auto s = render_chip_3d(chip_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "no .step in " + dir_.path().string());
    EXPECT_TRUE(service_.requests().empty());
}

// The queued replies answer the first three POSTs in order: asIs succeeds, zDown gets a 500, and
// yUp gets bytes that cannot be keyed. The later poses are expected to succeed, as their icons
// show. Only zDown's error is returned, even though yUp also failed.
TEST_F(RenderChipTest, OnlyTheFirstFailureIsKeptAndEveryOrientationTried) {
    service_.queue("POST /thumbnail", FakeReply::png(testing::render_like_png(320, 240)));
    service_.queue("POST /thumbnail", FakeReply::json(500, "{}"));          // zDown render
    service_.queue("POST /thumbnail", FakeReply::png("not a png at all"));  // yUp keying
    auto s = render_chip_3d(chip_);
    ASSERT_FALSE(s);
    const std::string url =
        service_.base_url() + "/thumbnail?pose=iso&kind=step&upAxis=zDown&width=320&height=240";
    // The URL appears twice because render_iso_png puts "POST {url}: " in front of a status error
    // that itself starts with the URL.
    EXPECT_EQ(s.error().message, "cadmorph service render failed for NE555DR (zDown): POST " + url +
                                     ": " + url + ": status code 500");
    EXPECT_TRUE(fs::exists(file("-3d-iso-icon.png")));
    // zDown has no icon because keying was skipped after its render failed; yUp has none because
    // keying failed.
    EXPECT_FALSE(fs::exists(file("-3d-iso-zdown-icon.png")));
    EXPECT_FALSE(fs::exists(file("-3d-iso-yup-icon.png")));
    for (const char* later :
         {"-3d-iso-ydown-icon.png", "-3d-iso-xup-icon.png", "-3d-iso-xdown-icon.png"}) {
        EXPECT_TRUE(fs::exists(file(later))) << later;
    }
    EXPECT_EQ(service_.requests_to("/outline").size(), 3u);  // variants still ran
}

TEST_F(RenderChipTest, KeyingFailureIsReportedWithTheOrientation) {
    service_.queue("POST /thumbnail", FakeReply::png("garbage"));
    auto s = render_chip_3d(chip_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "transparent icon keying failed for NE555DR (asIs): read png header");
}

TEST_F(RenderChipTest, UnreachableServiceStillRunsConverterAndVariants) {
    // The asIs render fails first and its message is kept, yet the features file is still written.
    ScopedEnv dead("CADMORPH_SERVICE_API", "http://127.0.0.1:1");
    auto s = render_chip_3d(chip_);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with(
        "cadmorph service render failed for NE555DR (asIs): POST http://127.0.0.1:1/thumbnail?"))
        << s.error().message;
    EXPECT_TRUE(fs::exists(file("-features.json")));
}

TEST_F(RenderChipTest, FeaturesFileIsMadeOnceAndMissingConverterIsSilent) {
    // An existing features file is left untouched, even when it does not hold JSON.
    write_file(file("-features.json"), "not json").value();
    ensure_features_file(*chip_.step, chip_);
    EXPECT_EQ(read_file(file("-features.json")).value(), "not json");

    fs::remove(file("-features.json"));
    {
        // With PATH holding only the temporary directory, the converter cannot be found: no file
        // is made, and since ensure_features_file returns nothing here, no error comes up.
        ScopedEnv no_converter("PATH", dir_.path().c_str());
        ensure_features_file(*chip_.step, chip_);
        EXPECT_FALSE(fs::exists(file("-features.json")));
    }
    // Once PATH is restored, the converter from fakebin writes the bbox content that is expected
    // below.
    ensure_features_file(*chip_.step, chip_);
    EXPECT_EQ(read_file(file("-features.json")).value(),
              R"({"bbox_mm": {"x": [-2.45, 2.45], "y": [-1.95, 1.95], "z": [0, 1.75]}})");
}

}  // namespace
}  // namespace pelgrin
