/*
 * Checks the isometric renderer and the PNG codec against measurable properties of the images they
 * produce. The properties are framing and margins across every pose and several sizes, distinct
 * shading of three box faces, model colours reaching the pixels, an empty mesh and a lossless PNG
 * round trip. drawn_extent and luminance reduce an image to numbers these checks can bound.
 * Baseline tests render fixed models and compare them with stored PNGs under a mean and an outlier
 * tolerance; an environment variable turns those comparisons into rewrites of the stored files.
 */
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_shapes.h"

namespace cadmorph {
namespace {

using namespace cadmorph::testing;
namespace fs = std::filesystem;

// Bounding box of drawn pixels. The start values lie outside any image so the first drawn pixel
// sets all four; an image with nothing drawn keeps x1 and y1 at -1.
struct Extent {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Extent drawn_extent(const Image& img) {
    Extent e;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (is_background(img, x, y)) continue;
            e.x0 = std::min(e.x0, x);
            e.x1 = std::max(e.x1, x);
            e.y0 = std::min(e.y0, y);
            e.y1 = std::max(e.y1, y);
        }
    }
    return e;
}

// Integer weighted sum of red, green and blue with weights 3, 6 and 1 over 10, staying in 0 to
// 255; for example (200, 100, 50) gives (600 + 600 + 50) / 10 = 125.
int luminance(const std::uint8_t* p) {
    return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

TEST(RenderIso, FramesTheModelInEveryOrientationWithAMargin) {
    // A flat, elongated box: every pose gives a different silhouette.
    const Mesh mesh = tessellate(load(step_bytes(box(0, 0, 0, 10, 4, 1.5))));
    // Two landscape sizes and one portrait size, so width limits the fit in some cases and height
    // in others.
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{320, 240}, std::pair{120, 160}}) {
        for (const std::string& pose : orientation_names()) {
            const Image img = render_iso(mesh, *orientation_rotation(pose), w, h);
            ASSERT_EQ(img.rgb.size(), std::size_t(w) * h * 3);
            const Extent e = drawn_extent(img);
            const std::string where = pose + " " + std::to_string(w) + "x" + std::to_string(h);
            // Never touches the border...
            EXPECT_GT(e.x0, 0) << where;
            EXPECT_GT(e.y0, 0) << where;
            EXPECT_LT(e.x1, w - 1) << where;
            EXPECT_LT(e.y1, h - 1) << where;
            // ...is centred, and fills the limiting side to within about 8 %.
            const double fx = (e.x1 - e.x0 + 1.0) / w, fy = (e.y1 - e.y0 + 1.0) / h;
            EXPECT_GE(std::max(fx, fy), 0.88) << where;
            EXPECT_LE(std::max(fx, fy), 0.96) << where;
            // A centred extent has x0 + x1 equal to w - 1; for w = 160 an extent from 10 to 149
            // sums to 159. Up to 3 pixels of asymmetry is tolerated for rounding.
            EXPECT_LE(std::abs((e.x0 + e.x1) - (w - 1)), 3) << where;
            EXPECT_LE(std::abs((e.y0 + e.y1) - (h - 1)), 3) << where;
        }
    }
}

TEST(RenderIso, ThreeVisibleFacesOfABoxAreLitDifferently) {
    const Mesh mesh = tessellate(load(step_bytes(box(0, 0, 0, 1, 1, 1))));
    // The identity transform is the asIs pose; the sample points sit 50 pixels above and 40 pixels
    // to each side, 30 below the centre, well inside each face.
    const Image img = render_iso(mesh, gp_Trsf(), 320, 240);
    // The near corner projects to the centre: the top face lies above it, the two side
    // faces below-left and below-right.
    const int cx = 160, cy = 120;
    const int top = luminance(pixel(img, cx, cy - 50));
    const int left = luminance(pixel(img, cx - 40, cy + 30));
    const int right = luminance(pixel(img, cx + 40, cy + 30));
    // A gap of more than 20 luminance steps between each pair of faces makes nearly flat shading
    // fail.
    EXPECT_GT(top, left + 20);
    EXPECT_GT(top, right + 20);
    EXPECT_GT(std::abs(left - right), 20);
    // Default grey, so the model is neither black nor the background.
    for (int l : {top, left, right}) {
        EXPECT_GT(l, 50);
        EXPECT_LT(l, 236);
    }
}

TEST(RenderIso, ModelColoursReachTheImage) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    const TopoDS_Shape cube = box(0, 0, 0, 1, 1, 1);
    b.Add(c, cube);
    // Only the cube carries a colour; red above twice green and blue at a point on each visible
    // face shows the colour survives shading on all three.
    const Mesh mesh = tessellate(load(step_bytes(c, {{cube, Rgb{0.9f, 0.1f, 0.1f}}})));
    const Image img = render_iso(mesh, gp_Trsf(), 160, 120);
    for (const auto& [x, y] : {std::pair{80, 35}, std::pair{60, 75}, std::pair{100, 75}}) {
        const std::uint8_t* p = pixel(img, x, y);
        EXPECT_GT(p[0], 2 * p[1]) << x << "," << y;
        EXPECT_GT(p[0], 2 * p[2]) << x << "," << y;
    }
}

TEST(RenderIso, EmptyMeshGivesTheBackground) {
    // A mesh with no triangles must still give a full image of the requested size filled with
    // background.
    const Image img = render_iso(Mesh{}, gp_Trsf(), 16, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_TRUE(is_background(img, x, y));
    }
}

TEST(EncodePng, DecodesToTheSamePixels) {
    const Mesh mesh = tessellate(load(step_bytes(chip_shape().shape, chip_shape().parts)));
    const Image img = render_iso(mesh, gp_Trsf(), 37, 23);  // odd sizes catch stride errors
    // Exact equality: the encoding must lose nothing, including at the odd width and height.
    const Image back = decode_png(encode_png(img));
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 23);
    EXPECT_EQ(back.rgb, img.rgb);
}

// Baseline images: renders compared with committed PNGs under a tolerance. Set
// CADMORPH_UPDATE_BASELINES=1 to write new baselines after a deliberate change, then look at them.
void expect_matches_baseline(const Image& img, const std::string& name) {
    const fs::path path =
        fs::path(CADMORPH_SOURCE_DIR) / "testdata" / "baselines" / (name + ".png");
    // Only a value starting with '1' switches to writing; the comparison is then skipped, so an
    // update run passes whatever the render looks like.
    if (const char* update = std::getenv("CADMORPH_UPDATE_BASELINES"); update && *update == '1') {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << encode_png(img);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // An ASSERT here returns only from this helper, so the calling test goes on to its next case.
    ASSERT_TRUE(in) << "missing baseline " << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const Image base = decode_png(bytes.str());
    ASSERT_EQ(base.width, img.width) << name;
    ASSERT_EQ(base.height, img.height) << name;
    // Small differences from floating point and tessellation are fine; a moved edge, a lost
    // colour or a different framing is not.
    std::size_t far = 0;
    double total = 0;
    // Each pixel scores its largest channel difference, so a change in one channel counts fully.
    for (std::size_t i = 0; i < img.rgb.size(); i += 3) {
        int d = 0;
        for (int k = 0; k < 3; ++k)
            d = std::max(d, std::abs(int(img.rgb[i + k]) - int(base.rgb[i + k])));
        total += d;
        if (d > 48) ++far;
    }
    const std::size_t pixels = img.rgb.size() / 3;
    // At most 2 of 255 on average and at most 1 % of pixels off by more than 48; at 320x240 that
    // allows 768 of 76800 pixels.
    EXPECT_LE(total / pixels, 2.0) << name;
    EXPECT_LE(double(far) / pixels, 0.01) << name;
}

TEST(RenderBaseline, GeneratedModels) {
    const ChipShape chip = chip_shape();
    const Mesh chip_mesh = tessellate(load(step_bytes(chip.shape, chip.parts)));
    const Mesh box_mesh = tessellate(load(step_bytes(box(0, 0, 0, 10, 4, 1.5))));
    // The cases hold references to the two meshes above, which live until the end of the test.
    const struct {
        const char* name;
        const Mesh& mesh;
        const char* pose;
        int w, h;
    } cases[] = {
        {"chip-asIs-160x120", chip_mesh, "asIs", 160, 120},
        {"chip-asIs-320x240", chip_mesh, "asIs", 320, 240},
        {"chip-zDown-320x240", chip_mesh, "zDown", 320, 240},
        {"chip-xUp-160x120", chip_mesh, "xUp", 160, 120},
        {"box-yUp-320x240", box_mesh, "yUp", 320, 240},
    };
    for (const auto& c : cases) {
        expect_matches_baseline(render_iso(c.mesh, *orientation_rotation(c.pose), c.w, c.h),
                                c.name);
    }
}

TEST(RenderBaseline, FixtureChips) {
    // Skips rather than fails on a machine without the fixture library.
    if (!fs::exists(fixture_library())) GTEST_SKIP() << "no fixture library";
    // The larger ESP32 module is left to the benchmark: loading it takes seconds here.
    for (const char* mpn : {"NE555DR"}) {
        auto model = load_step_file(fixture_library() / mpn / (std::string(mpn) + ".step"));
        ASSERT_TRUE(model) << mpn << ": " << model.error();
        const Mesh mesh = tessellate(*model);
        // The same fixture is checked in two poses and two sizes against separate baselines.
        expect_matches_baseline(render_iso(mesh, gp_Trsf(), 320, 240),
                                std::string(mpn) + "-asIs-320x240");
        expect_matches_baseline(render_iso(mesh, *orientation_rotation("yDown"), 160, 120),
                                std::string(mpn) + "-yDown-160x120");
    }
}

}  // namespace
}  // namespace cadmorph
