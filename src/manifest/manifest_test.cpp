/*
 * Tests the manifest model: timestamp text, reading the bounding box from a features JSON text,
 * mm-to-mils conversion, and building a whole Manifest from files laid out in a temporary chip
 * directory. The build tests put files under the names build_manifest looks for, such as
 * "X1-features.json", "X1-3d-iso-xdown-lg.png" and "X1-symbol.svg". They then check which
 * thumbnail entries, sizes and hints come out. Each case passes a fixed time point, so the
 * generated stamp is known in advance.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::put_file;
using testing::TempDir;

// Turns whole seconds since the ManifestClock epoch into a time point, so each case can state its
// instant as one integer.
ManifestClock::time_point at(std::int64_t seconds) {
    return ManifestClock::time_point(std::chrono::seconds(seconds));
}

TEST(ManifestTimestamp, CivilDateInUtc) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {68169600, "1972-02-29T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1709211909, "2024-02-29T13:05:09Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
        {7263216000, "2200-03-01T00:00:00Z"},
        // Before the epoch the stamp stays at the epoch.
        {-1, "1970-01-01T00:00:00Z"},
        {-86400 * 400, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_utc_timestamp(at(c.seconds)), c.text) << c.seconds;
    // A time point only one millisecond before the epoch must not show as the previous second of
    // the day before. It still gives the epoch stamp.
    EXPECT_EQ(iso_utc_timestamp(at(0) - std::chrono::milliseconds(1)), "1970-01-01T00:00:00Z");
}

TEST(ManifestBoundingBox, OnlyCompleteNumericPairsCount) {
    // The expected box holds three [min, max] pairs, for x, y and z in that order.
    const BoundingBox whole = {{{1, 2}, {3, 4}, {5, 6}}};
    const struct {
        const char* text;
        std::optional<BoundingBox> box;
    } cases[] = {
        {R"({"bbox_mm":{"x":[1,2],"y":[3,4],"z":[5,6]}})", whole},
        {R"({"bbox_mm":{"x":[1.0,2,3],"y":[3,4,"t"],"z":[5,6,null]},"other":1})", whole},
        {R"({"bbox_mm":{"x":[-1.5e-3,2.25],"y":[3,4],"z":[5,6]}})",
         BoundingBox{{{-1.5e-3, 2.25}, {3, 4}, {5, 6}}}},
        {R"({"bbox_mm":{"x":[1],"y":[3,4],"z":[5,6]}})", std::nullopt},
        {R"({"bbox_mm":{"x":"1,2","y":[3,4],"z":[5,6]}})", std::nullopt},
        {R"({"bbox_mm":{"x":[1,"2"],"y":[3,4],"z":[5,6]}})", std::nullopt},
        {R"({"bbox_mm":{"x":[true,2],"y":[3,4],"z":[5,6]}})", std::nullopt},
        {R"({"bbox_mm":{"x":[1,2],"y":[3,4]}})", std::nullopt},
        {R"({"bbox_mm":[[1,2],[3,4],[5,6]]})", std::nullopt},
        {R"({"bbox":{"x":[1,2],"y":[3,4],"z":[5,6]}})", std::nullopt},
        {R"([{"bbox_mm":{"x":[1,2],"y":[3,4],"z":[5,6]}}])", std::nullopt},
        {R"({"bbox_mm":{"x":[1,2],"y":[3,4],"z":[5,6]})", std::nullopt},
        {"", std::nullopt},
    };
    // A box is returned only when x, y and z are all present and each starts with two numbers.
    // Anything after the first two elements is ignored, whatever its type, as the second case
    // shows. Any other shape gives nullopt: one element, a string, a quoted number, a boolean, a
    // missing axis, an array in place of the object, a different key, a top-level array, truncated
    // JSON or an empty text.
    for (const auto& c : cases) EXPECT_EQ(bounding_box_from_features(c.text), c.box) << c.text;
}

TEST(ManifestBoundingBox, MilsUseTheFixedFactorAndRoundHalvesAway) {
    const struct {
        double mm;
        double mils;
    } cases[] = {
        {1.0, 39.37},
        {2.0, 78.74},
        {0.0127, 0.5},
        {-0.0127, -0.5},
        {0.0, 0.0},
        {-0.5, -19.69},
        {25.4, 1000.0},
        {1e-7, 0.0},
        // With 1/0.0254 this would round up to 38619.69.
        {980.94, 38619.68},
    };
    // Each result is the millimetre value times 39.37, rounded to two decimals with halves going
    // away from zero. For example, 0.0127 gives 0.499999, which rounds to 0.5, and the negative
    // input gives the mirrored -0.5. A value of 25.4 gives 999.998, which rounds to 1000.0, and
    // 1e-7 rounds to 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(mm_to_mils(c.mm), c.mils) << c.mm;
    // Infinity passes through the conversion unchanged rather than being clamped.
    EXPECT_TRUE(std::isinf(mm_to_mils(std::numeric_limits<double>::infinity())));
}

// Fixture that gives each test its own temporary directory as the chip directory, so file names
// from one test never leak into another.
class ManifestBuild : public ::testing::Test {
  protected:
    TempDir tmp;
    // A chip record with only the MPN and the directory set; the sym, mod and step paths stay
    // empty unless a test fills them.
    ChipSources chip() {
        ChipSources c;
        c.mpn = "X1";
        c.dir = tmp.path();
        return c;
    }
    // Writes a file under the chip directory. The default empty content gives a file of size zero.
    void put(std::string_view name, std::string_view bytes = "") {
        put_file(tmp / std::string(name), bytes);
    }
};

TEST_F(ManifestBuild, NoImagesGivesNullThumbnailsAndFixedFields) {
    put("X1-features.json", R"({"bbox_mm":{"x":[1,2],"y":[3,4],"z":[5,6]}})");
    // Only the features file is present, so the thumbnail entries must stay empty even though a
    // box could be read.
    Manifest m = build_manifest(chip(), at(1709211909));
    EXPECT_EQ(m.mpn, "X1");
    EXPECT_EQ(m.generated_by, "pelgrin");
    EXPECT_EQ(m.generated_by_version, "0.6.0");
    EXPECT_EQ(m.generated_at_iso, "2024-02-29T13:05:09Z");
    EXPECT_FALSE(m.thumbnails.symbol);
    EXPECT_FALSE(m.thumbnails.footprint);
    EXPECT_FALSE(m.thumbnails.three_d);
}

// The conditional hints must come in the order STEP, symbol, footprint, whichever subset is set.
// Each must name library/X1/X1.<ext> built from the MPN, not the recorded path.
TEST_F(ManifestBuild, HintsFollowTheRecordedSources) {
    const std::string step_hint =
        "For 3D inspection: `norv-prism view library/X1/X1.step` opens the source STEP in an "
        "interactive viewer with measure tool + components browser.";
    const std::string sym_hint =
        "For the interactive symbol with pin tooltips and group highlights, point a PinScope at "
        "library/X1/X1.kicad_sym.";
    const std::string mod_hint =
        "For the PadScope footprint viewer (measure, pad tooltips, solder-blob jet preview), point "
        "at library/X1/X1.kicad_mod.";
    const struct {
        bool sym, mod, step;
        std::vector<std::string> conditional;
    } cases[] = {
        {false, false, false, {}},
        {true, true, true, {step_hint, sym_hint, mod_hint}},
        {false, true, false, {mod_hint}},
        {true, false, true, {step_hint, sym_hint}},
    };
    for (const auto& c : cases) {
        ChipSources src = chip();
        if (c.sym) src.sym = tmp / "X1.kicad_sym";
        if (c.mod) src.mod = tmp / "X1.kicad_mod";
        // A .stp model still yields the hint naming X1.step.
        if (c.step) src.step = tmp / "X1.stp";
        Manifest m = build_manifest(src, at(0));
        // The hint list always has five fixed hints. With all three sources that means eight
        // entries.
        ASSERT_EQ(m.hints.size(), 5 + c.conditional.size());
        EXPECT_TRUE(m.hints[0].starts_with("These thumbnails are sized for index / card"));
        EXPECT_TRUE(m.hints[3].starts_with("The dark canvas + 2.54 mm PCB grid"));
        // The conditional hints sit between the fourth fixed hint (index 3) and the last fixed
        // hint.
        for (size_t i = 0; i < c.conditional.size(); ++i)
            EXPECT_EQ(m.hints[4 + i], c.conditional[i]);
        EXPECT_TRUE(m.hints.back().starts_with("If a thumbnail entry is `null` in this manifest"));
    }
}

TEST_F(ManifestBuild, OneImageFillsOnlyItsEntryWithNominalSize) {
    // The size in bytes is the real file length, 5 here, while width and height come from the size
    // suffix alone.
    put("X1-3d-iso-xdown-lg.png", "12345");  // not a real 800 × 600 image: the size is nominal
    put("X1-features.json", R"({"bbox_mm":{"x":[1,2],"y":[0.0127,4],"z":[5,6]}})");
    Manifest m = build_manifest(chip(), at(0));
    ASSERT_TRUE(m.thumbnails.three_d);
    const ThreeDThumbnail& t = *m.thumbnails.three_d;
    EXPECT_EQ(t.format, "png");
    EXPECT_EQ(t.pose, "iso");
    EXPECT_EQ(t.iso, SizeSet{});
    // Orientation entries are in a fixed order, with xDown at index 5. Those without images, and
    // the iso set (here the as-is images are absent), keep all three sizes empty.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.orientations[i].sizes, SizeSet{}) << i;
    const OrientationEntry& x_down = t.orientations[5];
    EXPECT_EQ(x_down.key, "xDown");
    EXPECT_EQ(x_down.label, "X-down (R_y(+π/2))");
    EXPECT_EQ(x_down.rotation, "R_y(+π/2)");
    EXPECT_FALSE(x_down.sizes.sm);
    EXPECT_FALSE(x_down.sizes.md);
    // The "-lg" suffix maps to 800 × 600, and "-xdown" selects the sixth orientation.
    EXPECT_EQ(x_down.sizes.lg, (SizedImage{"X1-3d-iso-xdown-lg.png", 800, 600, 5}));
    ASSERT_TRUE(t.bbox_mm);
    ASSERT_TRUE(t.bbox_mils);
    EXPECT_EQ((*t.bbox_mm)[1][0], 0.0127);
    // The y minimum of 0.0127 mm becomes 0.5 mils, and the x maximum of 2 mm becomes 78.74 mils.
    EXPECT_EQ((*t.bbox_mils)[1][0], 0.5);
    EXPECT_EQ((*t.bbox_mils)[0][1], 78.74);
    EXPECT_EQ(t.full_fidelity.command, "norv-prism view library/X1/X1.step");
}

TEST_F(ManifestBuild, IsoRepeatsTheAsIsSizes) {
    put("X1-3d-iso.png", "ab");
    put("X1-3d-iso-sm.png", "abc");
    put("X1-3d-iso-zdown-sm.png", "abcd");
    Manifest m = build_manifest(chip(), at(0));
    ASSERT_TRUE(m.thumbnails.three_d);
    const ThreeDThumbnail& t = *m.thumbnails.three_d;
    // The iso set is a copy of the as-is orientation's sizes, so a file without an orientation
    // part also feeds iso.
    EXPECT_EQ(t.iso, t.orientations[0].sizes);
    // A file with no size suffix is the md size, 320 × 240. The size in bytes is its length, 2.
    EXPECT_EQ(t.iso.md, (SizedImage{"X1-3d-iso.png", 320, 240, 2}));
    EXPECT_EQ(t.iso.sm, (SizedImage{"X1-3d-iso-sm.png", 160, 120, 3}));
    EXPECT_EQ(t.orientations[1].sizes.sm, (SizedImage{"X1-3d-iso-zdown-sm.png", 160, 120, 4}));
    // No features file: no box.
    EXPECT_FALSE(t.bbox_mm);
    EXPECT_FALSE(t.bbox_mils);
}

TEST_F(ManifestBuild, VectorThumbnailsNeedAFileBehindTheName) {
    put("X1-symbol.svg", "<svg/>");
    // The footprint name exists only as a symlink to a file that was never written.
    std::filesystem::create_symlink(tmp / "gone.svg", tmp / "X1-footprint.svg");
    Manifest m = build_manifest(chip(), at(0));
    ASSERT_TRUE(m.thumbnails.symbol);
    EXPECT_EQ(m.thumbnails.symbol->format, "svg");
    EXPECT_EQ(m.thumbnails.symbol->path, "X1-symbol.svg");
    EXPECT_EQ(m.thumbnails.symbol->size_bytes, 6u);
    EXPECT_EQ(m.thumbnails.symbol->full_fidelity.tool, "glyph-forge (PinScope)");
    // A dangling link counts as no file, so the footprint entry stays empty while the real symbol
    // file is reported with its 6-byte length.
    EXPECT_FALSE(m.thumbnails.footprint);  // dangling link
}

}  // namespace
}  // namespace pelgrin
