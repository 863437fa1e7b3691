/*
 * Test helpers that build OCCT shapes, turn them into colored STEP bytes, load models, and decode
 * PNG replies with libpng's simplified API. Helpers that can fail record an EXPECT failure and
 * then return an empty value, so the calling test keeps going and fails on its own checks.
 */
#pragma once
// Shapes, STEP bytes and PNG decoding shared by the cadmorph tests.

#include <gtest/gtest.h>
#include <png.h>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "colored_step.h"
#include "model.h"
#include "render.h"

namespace cadmorph::testing {

// The corner is at (x, y, z) and the extents run along +x, +y and +z.
inline TopoDS_Shape box(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// A SOIC-like chip: a dark body with four light gull-wing-ish leads on each long side.
struct ChipShape {
    TopoDS_Shape shape;
    std::vector<ColoredPart> parts;
};
// The parts go into a compound without fusing, one colored part per solid. The body spans z 0.2 to
// 1.6 and y -2 to 2. Lead centres are at x = -1.905, -0.635, 0.635 and 1.905 (pitch 1.27,
// symmetric about 0), and each lead touches a long face at y = ±2 and reaches one unit outward.
inline ChipShape chip_shape() {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    ChipShape chip;
    TopoDS_Shape body = box(-2.5, -2, 0.2, 5, 4, 1.4);
    b.Add(c, body);
    chip.parts.push_back({body, Rgb{0.1f, 0.1f, 0.11f}});
    for (int side : {-1, 1}) {
        for (int i = 0; i < 4; ++i) {
            const double x = -1.905 + i * 1.27;
            TopoDS_Shape lead = box(x - 0.2, side > 0 ? 2 : -3, 0, 0.4, 1, 0.6);
            b.Add(c, lead);
            chip.parts.push_back({lead, Rgb{0.8f, 0.8f, 0.82f}});
        }
    }
    chip.shape = c;
    return chip;
}

// On failure this returns "", which the service then treats as an empty body.
inline std::string step_bytes(const TopoDS_Shape& shape,
                              const std::vector<ColoredPart>& parts = {}) {
    auto bytes = colored_step_bytes(shape, parts);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::string();
}

inline Model load(const std::string& bytes) {
    auto m = load_step_bytes(bytes);
    EXPECT_TRUE(m) << m.error();
    return m ? std::move(*m) : Model{};
}

inline Image decode_png(const std::string& bytes) {
    Image img;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, bytes.data(), bytes.size())) return img;
    // The format is set before PNG_IMAGE_SIZE so that the buffer holds 3 bytes per pixel; the row
    // stride 0 means packed rows.
    p.format = PNG_FORMAT_RGB;
    img.width = static_cast<int>(p.width);
    img.height = static_cast<int>(p.height);
    img.rgb.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr)) return Image{};
    return img;
}

// Row-major RGB: in a 10-pixel-wide image, pixel (1, 2) starts at byte (2 * 10 + 1) * 3 = 63.
inline const std::uint8_t* pixel(const Image& img, int x, int y) {
    return &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
}

// Exact match only; an anti-aliased edge pixel counts as drawn.
inline bool is_background(const Image& img, int x, int y) {
    const std::uint8_t* p = pixel(img, x, y);
    return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
}

inline std::filesystem::path fixture_library() {
    return std::filesystem::path(PELGRIN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "library";
}

}  // namespace cadmorph::testing
