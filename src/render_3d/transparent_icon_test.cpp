/*
 * Tests key_transparent_icon end to end through files in a temporary directory. KeyTest::key
 * writes the source bytes, runs the keying and decodes the written icon. error_of runs inputs that
 * must fail and returns their message. expect_matches_reference compares every output pixel with
 * reference_key, which restates the keying rule in floating point. The cases cover exact alphas at
 * chosen distances, keys ending in .5, a single odd corner, ignored source alpha, the stored PNG
 * layout, and the message for each rejected input.
 */
#include "render_3d/transparent_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/files.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::PngColor;
using testing::RawPng;
using testing::RgbaImage;
using testing::TempDir;

// The keying rule written out plainly, in floating point, from the decoded source.
RgbaImage reference_key(const RgbaImage& src) {
    const std::uint32_t w = src.width, h = src.height;
    double key[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<double> v = {double(src.at(2, 2)[c]), double(src.at(w - 3, 2)[c]),
                                 double(src.at(2, h - 3)[c]), double(src.at(w - 3, h - 3)[c])};
        std::sort(v.begin(), v.end());
        // The mean of the middle two sorted values, in doubles. Matching it pixel for pixel checks
        // that the doubled integer key and the alpha table round exactly like this.
        key[c] = (v[1] + v[2]) / 2;
    }
    // Copying src carries over the size and RGB, and only the fourth byte of each pixel is
    // rewritten.
    RgbaImage out = src;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto p = src.at(x, y);
            double d = std::sqrt(std::pow(p[0] - key[0], 2) + std::pow(p[1] - key[1], 2) +
                                 std::pow(p[2] - key[2], 2));
            double t = std::min(1.0, std::max(0.0, (d - 16) / 28));
            out.rgba[(std::size_t(y) * w + x) * 4 + 3] =
                static_cast<std::uint8_t>(std::round(t * 255));
        }
    }
    return out;
}

class KeyTest : public ::testing::Test {
  protected:
    // Keys `png` and returns the decoded icon; fails the test on error.
    RgbaImage key(const std::string& png) {
        write_file(src_, png).value();
        auto s = key_transparent_icon(src_, dst_);
        // The error chain is built only when s failed.
        EXPECT_TRUE(s) << (s ? "" : s.error().chain());
        auto bytes = read_file(dst_);
        EXPECT_TRUE(bytes);
        auto img = testing::decode_png(bytes.value_or(""));
        EXPECT_TRUE(img);
        // On any failure an empty image is returned, so callers' size checks fail instead of
        // reading pixels.
        return img.value_or(RgbaImage{});
    }
    std::string error_of(const std::string& png) {
        write_file(src_, png).value();
        auto s = key_transparent_icon(src_, dst_);
        EXPECT_FALSE(s);
        // Yields the error's message field, which the cases below compare exactly.
        return s ? "" : s.error().message;
    }
    void expect_matches_reference(const std::string& png) {
        auto src = testing::decode_png(png).value();
        auto got = key(png);
        auto want = reference_key(src);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        for (std::uint32_t y = 0; y < want.height; ++y) {
            for (std::uint32_t x = 0; x < want.width; ++x) {
                // ASSERT stops at the first differing pixel and reports its coordinates.
                ASSERT_EQ(got.at(x, y), want.at(x, y)) << "pixel " << x << "," << y;
            }
        }
    }

    TempDir dir_;
    fs::path src_ = dir_ / "render.png";
    fs::path dst_ = dir_ / "icon.png";
};

// Packed RGB, three bytes per pixel, all set to c.
std::vector<std::uint8_t> uniform(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), c.begin(), c.end());
    return px;
}

// The 320×240 render must match the reference, be clear at a corner and opaque at the centre, and
// leave the source file byte-for-byte unchanged.
TEST_F(KeyTest, ServiceLikeRenderMatchesTheReferenceAndIsStoredAsSpecified) {
    const std::string png = testing::render_like_png(320, 240);
    expect_matches_reference(png);
    auto icon = key(png);
    EXPECT_EQ(icon.at(0, 0)[3], 0);           // background
    EXPECT_EQ(icon.at(160, 120)[3], 255);     // the shape
    EXPECT_EQ(read_file(src_).value(), png);  // the source is untouched

    auto facts = testing::png_facts(read_file(dst_).value()).value();
    EXPECT_EQ(facts.color_type, 6);
    EXPECT_EQ(facts.bit_depth, 8);
    EXPECT_EQ(facts.interlace, 0);
    std::vector<std::string> chunks = facts.chunk_types;
    // std::unique collapses consecutive duplicates, so any number of IDAT chunks counts as one.
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // One filter byte per row, and each must be 1 (Sub), matching the writer's png_set_filter.
    ASSERT_EQ(facts.filters.size(), 240u);
    EXPECT_TRUE(
        std::all_of(facts.filters.begin(), facts.filters.end(), [](int f) { return f == 1; }));
}

TEST_F(KeyTest, NoisyImagesWithHalfKeysMatchTheReference) {
    // Corners 100/101 make every key component end in .5; noise covers the whole ramp.
    std::mt19937 rng(7);
    // At size 5 both inset coordinates are 2, so the four set calls hit one pixel and the last
    // value, 101, is the one keyed.
    for (std::uint32_t size : {5u, 17u, 64u}) {
        std::vector<std::uint8_t> px(size * size * 3);
        // Samples from 70 to 139 around a key near 100.5 give distances below 16, across the ramp
        // and past 44.
        for (auto& v : px) v = static_cast<std::uint8_t>(70 + rng() % 70);
        auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t v) {
            std::fill_n(&px[(y * size + x) * 3], 3, v);
        };
        set(2, 2, 100);
        set(size - 3, 2, 100);
        set(2, size - 3, 101);
        set(size - 3, size - 3, 101);
        expect_matches_reference(testing::encode_rgb(size, size, px));
    }
}

TEST_F(KeyTest, DistanceDecidesAlpha) {
    struct Case {
        std::array<std::uint8_t, 3> pixel;
        std::uint8_t alpha;
    };
    // Background (100, 100, 100); distances 0, 15, 16, 17, 30, 43, 44, 60 and 25 along a diagonal.
    const std::vector<Case> cases = {
        {{100, 100, 100}, 0},   {{115, 100, 100}, 0},   {{100, 116, 100}, 0},
        {{100, 100, 117}, 9},   {{130, 100, 100}, 128}, {{100, 57, 100}, 246},
        {{144, 100, 100}, 255}, {{100, 100, 160}, 255}, {{112, 109, 120}, 82},
    };
    // The cases sit in row 4 from x = 4 to x = 12. The inset samples (2,2), (13,2), (2,5) and
    // (13,5) stay at 100, so the key is exactly 100. Example: (112, 109, 120) gives 144 + 81 + 400
    // = 625, distance 25, 9/28 × 255 ≈ 81.96, so 82.
    const std::uint32_t w = 16, h = 8;
    auto px = uniform(w, h, {100, 100, 100});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::copy(cases[i].pixel.begin(), cases[i].pixel.end(), &px[(4 * w + 4 + i) * 3]);
    }
    auto icon = key(testing::encode_rgb(w, h, px));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto p = icon.at(static_cast<std::uint32_t>(4 + i), 4);
        EXPECT_EQ(p[3], cases[i].alpha) << "case " << i;
        EXPECT_EQ(p[0], cases[i].pixel[0]);
        EXPECT_EQ(p[1], cases[i].pixel[1]);
        EXPECT_EQ(p[2], cases[i].pixel[2]);
    }
}

// Three corners at (200, 210, 220) and one at 0 keep the key at (200, 210, 220). The centre
// therefore stays clear, while the black corner, far past 44 away, is opaque.
TEST_F(KeyTest, OneOddCornerDoesNotMoveTheKey) {
    auto px = uniform(20, 20, {200, 210, 220});
    std::fill_n(&px[(2 * 20 + 2) * 3], 3, 0);  // a dark model part reaching one corner
    auto icon = key(testing::encode_rgb(20, 20, px));
    EXPECT_EQ(icon.at(10, 10)[3], 0);
    EXPECT_EQ(icon.at(2, 2)[3], 255);
}

TEST_F(KeyTest, SourceAlphaIsIgnoredAndColoursKept) {
    std::vector<std::uint8_t> px;
    // Every third pixel has source alpha 0. The inset samples are all (50, 60, 70), so output
    // alpha follows colour only: (3,0) and (4,0) both become 0, and the red pixel (5,5) becomes
    // 255 despite its source alpha 0.
    for (int i = 0; i < 10 * 10; ++i) {
        std::array<std::uint8_t, 4> p = {50, 60, 70,
                                         static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 255)};
        if (i == 55) p = {250, 10, 10, 0};
        px.insert(px.end(), p.begin(), p.end());
    }
    auto icon = key(testing::encode_rgba(10, 10, px));
    EXPECT_EQ(icon.at(3, 0), (std::array<std::uint8_t, 4>{50, 60, 70, 0}));
    EXPECT_EQ(icon.at(4, 0), (std::array<std::uint8_t, 4>{50, 60, 70, 0}));
    EXPECT_EQ(icon.at(5, 5), (std::array<std::uint8_t, 4>{250, 10, 10, 255}));
}

std::string with_broken_crc(std::string png, std::string_view chunk) {
    // The four bytes before the chunk type are its big-endian length. The CRC follows the 4-byte
    // type and the data, so at + 4 + length is its first byte, and XOR with 0x55 flips four of its
    // bits.
    std::size_t at = png.find(chunk);
    std::size_t length = (std::uint8_t(png[at - 4]) << 24 | std::uint8_t(png[at - 3]) << 16 |
                          std::uint8_t(png[at - 2]) << 8 | std::uint8_t(png[at - 1]));
    png[at + 4 + length] ^= 0x55;
    return png;
}

TEST_F(KeyTest, UnusableSourcesFailWithClearMessages) {
    const std::string good = testing::render_like_png(40, 30);
    auto gray = RawPng{8, 8, PngColor::gray, 8, std::vector<std::uint8_t>(64, 9), {}};
    auto gray_alpha = RawPng{8, 8, PngColor::gray_alpha, 8, std::vector<std::uint8_t>(128, 9), {}};
    auto indexed = RawPng{
        8, 8, PngColor::palette, 8, std::vector<std::uint8_t>(64, 1), {{0, 0, 0}, {255, 255, 255}}};
    auto indexed_1bit = RawPng{8,
                               8,
                               PngColor::palette,
                               1,
                               std::vector<std::uint8_t>(8, 0xAA),
                               {{0, 0, 0}, {255, 255, 255}}};
    auto deep = RawPng{8, 8, PngColor::rgb, 16, std::vector<std::uint8_t>(8 * 8 * 6, 0x80), {}};
    // Only the IHDR is valid: 60000×60000 RGB is rejected by the size check before any data is
    // read.
    std::string huge = testing::png_signature() +
                       testing::png_chunk("IHDR", testing::ihdr_data(60000, 60000, 8, 2)) +
                       testing::png_chunk("IDAT", "x") + testing::png_chunk("IEND", "");
    struct Case {
        std::string name, png, message;
    };
    // As these cases show, the message compared for stream failures is the stage context, not
    // libpng's text. A broken IHDR fails while reading the header, while a broken IDAT or a
    // truncated file fails during decoding. Colour type, depth and size are rejected after
    // decoding.
    const std::vector<Case> cases = {
        {"gray", testing::encode_png(gray), "unexpected iso PNG color type Grayscale"},
        {"gray alpha", testing::encode_png(gray_alpha),
         "unexpected iso PNG color type GrayscaleAlpha"},
        {"indexed", testing::encode_png(indexed), "unexpected iso PNG color type Indexed"},
        {"indexed 1 bit", testing::encode_png(indexed_1bit),
         "unexpected iso PNG color type Indexed"},
        {"16 bit", testing::encode_png(deep), "unsupported iso PNG bit depth 16 (8 expected)"},
        {"narrow", testing::encode_rgb(4, 9, uniform(4, 9, {1, 2, 3})),
         "iso PNG of 4×9 pixels is too small to key (at least 5×5 needed)"},
        {"short", testing::encode_rgb(9, 1, uniform(9, 1, {1, 2, 3})),
         "iso PNG of 9×1 pixels is too small to key (at least 5×5 needed)"},
        {"not a png", "GIF89a....", "read png header"},
        {"empty", "", "read png header"},
        {"header crc", with_broken_crc(good, "IHDR"), "read png header"},
        {"data crc", with_broken_crc(good, "IDAT"), "decode png frame"},
        {"truncated", good.substr(0, good.size() / 2), "decode png frame"},
        {"huge", huge, "read png header"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.png), c.message) << c.name;
    }
}

TEST_F(KeyTest, FileFailuresNameThePath) {
    // A missing source fails at open. A target in a missing directory fails at create, after the
    // source has been fully decoded.
    auto s = key_transparent_icon(dir_ / "missing.png", dst_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "open " + (dir_ / "missing.png").string());

    write_file(src_, testing::render_like_png(8, 8)).value();
    fs::path target = dir_ / "none" / "icon.png";
    s = key_transparent_icon(src_, target);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "create " + target.string());
}

}  // namespace
}  // namespace pelgrin
