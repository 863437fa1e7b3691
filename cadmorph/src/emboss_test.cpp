/*
 * Builds sample chips, sends each once through the coloured STEP writer and reader, and checks
 * emboss_name on them. The written STEP must gain faces and the mark colour, and the text must
 * stand its reported height above the top face. Turn and size requests must change the output, the
 * pose must decide which face takes the text, and bad names must fail with specific messages.
 */
#include "emboss.h"

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "sample_library.h"

namespace cadmorph {
namespace {

struct Prepared {
    Model model;
    Mesh mesh;
};

// Each sample chip used is built, written, read back and tessellated once.
const Prepared& sample(std::string_view mpn) {
    // std::less<> lets find take the string_view without making a string. Map nodes do not move,
    // so the returned references stay valid.
    static std::map<std::string, Prepared, std::less<>> cache;
    if (auto it = cache.find(mpn); it != cache.end()) return it->second;
    const auto chip = build_sample_chip(mpn);
    // Throws for an MPN that build_sample_chip does not know, which fails the test that asked for
    // it.
    if (!chip) throw std::runtime_error("no sample " + std::string(mpn));
    auto bytes = colored_step_bytes(chip->shape, chip->parts);
    auto model = load_step_bytes(*bytes);
    EXPECT_TRUE(model) << model.error();
    Mesh mesh = tessellate(*model);
    return cache[std::string(mpn)] = Prepared{std::move(*model), std::move(mesh)};
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    // Reads the width and height from the IHDR chunk. In the PNG format this chunk follows the
    // 8-byte signature with 4 bytes of length and 4 of type, which puts the big-endian width at
    // offset 16 and the height at 20. Data that is too short or lacks the signature gives {0, 0}.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
               std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
               std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 |
               std::uint32_t(static_cast<unsigned char>(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

Bnd_Box exact_box(const TopoDS_Shape& shape) {
    Bnd_Box box;
    // Skips triangulation and shape tolerances, so the box follows the exact geometry.
    BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
    return box;
}

TEST(Emboss, TextStandsOnTheBodyTopInTheMarkColour) {
    const Prepared& soic = sample("SAMPLE-SOIC8");
    auto named = emboss_name(soic.model, soic.mesh, gp_Trsf(), {"SAMPLE-SOIC8", 180, 320, 240});
    ASSERT_TRUE(named) << named.error();
    auto back = load_step_bytes(named->step);
    ASSERT_TRUE(back) << back.error();
    EXPECT_GT(back->faces.size(), soic.model.faces.size());
    bool has_mark = false;
    for (const Rgb& c : back->colors) {
        // Compares only red and blue, each within 0.01.
        has_mark |=
            std::abs(c.r - kLaserMarkColor.r) < 0.01 && std::abs(c.b - kLaserMarkColor.b) < 0.01;
    }
    EXPECT_TRUE(has_mark);
    EXPECT_GT(named->text_height, 0);
    const double body_top = 1.55;  // the SOIC body's top face
    // The text sits on the top face, so the combined maximum Z is the body top plus the reported
    // text height.
    EXPECT_NEAR(exact_box(back->shape).CornerMax().Z(), body_top + named->text_height, 1e-3);
    // The name stays on the top face.
    const Bnd_Box before = exact_box(soic.model.shape), after = exact_box(back->shape);
    EXPECT_NEAR(after.CornerMin().X(), before.CornerMin().X(), 1e-3);
    EXPECT_NEAR(after.CornerMax().Y(), before.CornerMax().Y(), 1e-3);
    EXPECT_EQ(png_size(named->png), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
}

TEST(Emboss, TurnsChangeTheResultAndSizesFollowTheRequest) {
    const Prepared& soic = sample("SAMPLE-SOIC8");
    // The same name at 180 and 90 degrees must give a different PNG and a different STEP.
    auto half = emboss_name(soic.model, soic.mesh, gp_Trsf(), {"SAMPLE-SOIC8", 180, 160, 120});
    auto quarter = emboss_name(soic.model, soic.mesh, gp_Trsf(), {"SAMPLE-SOIC8", 90, 160, 120});
    ASSERT_TRUE(half && quarter);
    EXPECT_EQ(png_size(half->png), (std::pair<std::uint32_t, std::uint32_t>{160, 120}));
    EXPECT_NE(half->png, quarter->png);
    EXPECT_NE(half->step, quarter->step);
}

TEST(Emboss, ThePoseDecidesWhichFaceIsTop) {
    // Laid on its back (yDown), the standing TO-220 shows its front face (-Y) upwards: the text
    // goes there, in the model's own coordinates.
    const Prepared& to220 = sample("SAMPLE-TO220");
    auto named = emboss_name(to220.model, to220.mesh, *orientation_rotation("yDown"),
                             {"SAMPLE-TO220", 270, 320, 240});
    ASSERT_TRUE(named) << named.error();
    auto back = load_step_bytes(named->step);
    ASSERT_TRUE(back) << back.error();
    const double front = -2.25;
    // In model coordinates the text stands off the front face along -Y by its height, while the
    // maximum Z stays at 15.5.
    EXPECT_NEAR(exact_box(back->shape).CornerMin().Y(), front - named->text_height, 1e-3);
    EXPECT_NEAR(exact_box(back->shape).CornerMax().Z(), 15.5, 1e-3);
}

TEST(Emboss, RefusesNamesThatCannotBeSet) {
    const Prepared& sot = sample("SAMPLE-SOT23");
    const struct {
        std::string name;
        const char* why;
    } cases[] = {
        {"", "empty"},         {std::string(65, 'X'), "longer than 64"},
        {"\xc3\x28", "UTF-8"}, {"\xe4\xb8\xad\xe6\x96\x87", "no glyph for U+4E2D"},
        {"A\tB", "control"},
    };
    // Each name must fail, and its error must contain the phrase given for that case.
    for (const auto& c : cases) {
        auto named = emboss_name(sot.model, sot.mesh, gp_Trsf(), {c.name, 180, 320, 240});
        ASSERT_FALSE(named) << c.why;
        EXPECT_NE(named.error().find(c.why), std::string::npos) << named.error();
    }
}

}  // namespace
}  // namespace cadmorph
