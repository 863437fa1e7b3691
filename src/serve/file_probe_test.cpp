/*
 * Tests for probe_file. Parameterised SVG cases cover how size is picked, how numbers are rounded
 * and clamped, and the opacity and light-tile heuristics. Parameterised PNG cases cover alpha
 * channels and tRNS chunks. Further tests cover how the extension chooses the decoder and how
 * unreadable, non-UTF-8 or truncated files give no result.
 */
#include "serve/file_probe.h"

#include <gtest/gtest.h>

#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::PngColor;
using testing::PngSpec;
using testing::TempDir;

// One SVG text with the size and flags it should yield. The name becomes the test name.
struct SvgCase {
    const char* name;
    const char* text;
    std::uint32_t width;
    std::uint32_t height;
    bool transparent;
    bool light_tile;
};

class SvgProbe : public ::testing::TestWithParam<SvgCase> {};

// sizeBytes must equal the byte length of the text written.
TEST_P(SvgProbe, ReadsSizeAndLooks) {
    const SvgCase& c = GetParam();
    TempDir dir;
    testing::put_file(dir / "image.svg", c.text);
    auto probe = probe_file(dir / "image.svg");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->format, "SVG");
    EXPECT_EQ(probe->sizeBytes, std::string_view(c.text).size());
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_EQ(probe->transparent, c.transparent);
    EXPECT_EQ(probe->lightTile, c.light_tile);
}

// Among the cases, 10.5 by 3.5 rounds to 11 by 4. A viewBox with "1.2.3" falls back to the
// attributes. A full-width rect without fill stays transparent and, because of its dark stroke,
// becomes a light tile. A huge width clamps to 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgProbe,
    ::testing::Values(
        SvgCase{"full_background",
                R"(<svg viewBox="0 0 24 24"><rect width="100%" height="100%" fill="#fff"/></svg>)",
                24, 24, false, false},
        SvgCase{"dark_strokes_need_light_tile",
                R"(<svg viewBox="0 0 30 20"><path stroke="#0d1117" d="M0 0"/></svg>)", 30, 20, true,
                true},
        SvgCase{"other_dark_stroke", R"(<svg viewBox='0 0 30 20'><path stroke="#191919"/></svg>)",
                30, 20, true, true},
        SvgCase{"light_strokes", R"(<svg viewBox="0 0 30 20"><path stroke="#ffffff"/></svg>)", 30,
                20, true, false},
        SvgCase{"attributes_rounded_half_away", R"(<svg width="10.5" height="3.5"></svg>)", 11, 4,
                true, false},
        // The width pattern is not anchored, so an earlier stroke-width wins.
        SvgCase{"stroke_width_first",
                R"(<svg><g stroke-width="2"/><svg width="50" height="40"/></svg>)", 2, 40, true,
                false},
        SvgCase{"broken_viewbox_falls_back",
                R"(<svg viewBox="0 0 1.2.3 5" width="7" height="9"></svg>)", 7, 9, true, false},
        SvgCase{"rect_of_exact_size_is_opaque",
                R"(<svg viewBox="0 0 40 30"><rect width="40" height="30" fill="#123456"/></svg>)",
                40, 30, false, false},
        SvgCase{"rect_without_fill_stays_transparent",
                R"(<svg viewBox="0 0 40 30"><rect width="100%" stroke="#0d1117"/></svg>)", 40, 30,
                true, true},
        SvgCase{"huge_number_clamped", R"(<svg width="99999999999999" height="0.4"></svg>)",
                4294967295u, 0, true, false},
        SvgCase{"nothing_known", "<svg></svg>", 0, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Extension matching ignores case, so "A.SVG" is read as SVG. "a.svgz" goes to the PNG decoder and
// fails. A missing file and a directory both give nothing.
TEST(ProbeFile, ExtensionDecidesTheDecoder) {
    TempDir dir;
    const char* svg = R"(<svg viewBox="0 0 8 6"></svg>)";
    testing::put_file(dir / "A.SVG", svg);
    testing::put_file(dir / "a.svgz", svg);
    auto upper = probe_file(dir / "A.SVG");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->format, "SVG");
    EXPECT_EQ(upper->width, 8u);
    EXPECT_FALSE(probe_file(dir / "a.svgz"));
    EXPECT_FALSE(probe_file(dir / "missing.png"));
    EXPECT_FALSE(probe_file(dir.path()));
}

// The bytes 0xff 0xfe are not valid UTF-8, so the SVG reader refuses the file.
TEST(ProbeFile, SvgThatIsNotTextGivesNothing) {
    TempDir dir;
    testing::put_file(dir / "bad.svg", "<svg width=\"3\" \xff\xfe></svg>");
    EXPECT_FALSE(probe_file(dir / "bad.svg"));
}

// One two-pixel PNG, with an optional tRNS chunk and the transparency expected.
struct PngCase {
    const char* name;
    PngColor color;
    std::vector<std::uint8_t> rows;  // 2 × 1 pixels
    bool trns;
    bool transparent;
};

class PngProbe : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngProbe, AlphaOrTrnsDecides) {
    const PngCase& c = GetParam();
    PngSpec image;
    image.width = 2;
    image.height = 1;
    image.color = c.color;
    image.rows = c.rows;
    std::string bytes = testing::encode_png(image);
    if (c.trns) {
        // Put a tRNS chunk right before IDAT (after the 8-byte signature and 25-byte IHDR).
        bytes.insert(33, testing::png_chunk("tRNS", std::string("\x00\x00\x00\x00\x00\x00", 6)));
    }
    TempDir dir;
    testing::put_file(dir / "i.png", bytes);
    auto probe = probe_file(dir / "i.png");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->format, "PNG");
    EXPECT_EQ(probe->width, 2u);
    EXPECT_EQ(probe->height, 1u);
    EXPECT_EQ(probe->sizeBytes, bytes.size());
    EXPECT_EQ(probe->transparent, c.transparent);
    EXPECT_FALSE(probe->lightTile);
}

// RGB is opaque unless a tRNS chunk is present. In gray_alpha {255,255,7,0}, the second alpha is
// 0, so that image is transparent. In gray_alpha_opaque both alphas are 255, so it is opaque.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngProbe,
    ::testing::Values(
        PngCase{"rgb", PngColor::rgb, {1, 2, 3, 4, 5, 6}, false, false},
        PngCase{"rgb_with_trns", PngColor::rgb, {1, 2, 3, 4, 5, 6}, true, true},
        PngCase{"rgba_all_opaque", PngColor::rgba, {0, 0, 0, 255, 9, 9, 9, 255}, false, false},
        PngCase{"rgba_one_see_through",
                PngColor::rgba,
                {0, 0, 0, 255, 255, 255, 255, 254},
                false,
                true},
        PngCase{"gray_alpha", PngColor::gray_alpha, {255, 255, 7, 0}, false, true},
        PngCase{"gray_alpha_opaque", PngColor::gray_alpha, {0, 255, 7, 255}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Cutting the last 20 bytes makes read_from_memory run short. Plain text fails the PNG signature
// check. A name with no extension is still decoded as PNG and succeeds.
TEST(ProbeFile, BrokenPngGivesNothing) {
    std::string good = testing::encode_rgb(2, 1, {1, 2, 3, 4, 5, 6});
    TempDir dir;
    testing::put_file(dir / "cut.png", good.substr(0, good.size() - 20));
    testing::put_file(dir / "text.png", "not a png at all");
    testing::put_file(dir / "noext", good);
    EXPECT_FALSE(probe_file(dir / "cut.png"));
    EXPECT_FALSE(probe_file(dir / "text.png"));
    EXPECT_TRUE(probe_file(dir / "noext"));
}

}  // namespace
}  // namespace pelgrin
