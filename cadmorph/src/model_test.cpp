/*
 * Tests STEP loading and the orientation table. They cover rejected inputs, bounding boxes and
 * counts of generated boxes, colour resolution from solids down to faces, reading through a file,
 * a fixture chip that is optional, and where each named pose sends +Z.
 */
#include "model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_shapes.h"

namespace cadmorph {
namespace {

using namespace cadmorph::testing;

// Each case must fail and name its reason. The two cases with headers pass the header check and
// fail later in OCCT with a message that mentions STEP.
TEST(LoadStep, RefusesWhatIsNotALoadableStepModel) {
    const struct {
        const char* name;
        std::string bytes;
        const char* message_part;
    } cases[] = {
        {"empty", "", "empty"},
        {"png", "\x89PNG\r\n\x1a\n....", "not a STEP file"},
        {"text", "solid cube\nfacet normal 0 0 1\n", "not a STEP file"},
        {"header only", "ISO-10303-21;\nHEADER;\nthis is not step\n", "STEP"},
        {"no shapes", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n",
         "STEP"},
    };
    // The case name comes first in every failure message, so the table entry that broke is clear.
    for (const auto& c : cases) {
        auto m = load_step_bytes(c.bytes);
        ASSERT_FALSE(m) << c.name;
        EXPECT_NE(m.error().find(c.message_part), std::string::npos) << c.name << ": " << m.error();
    }
    // The error for a file that cannot be opened must repeat the path that was given.
    auto missing = load_step_file("/nonexistent/dir/model.step");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/dir/model.step"), std::string::npos);
}

TEST(LoadStep, ExactBoundingBoxAndCounts) {
    // From the expected bounds, the arguments are a corner (−1, 2, 0.5) followed by sizes 4, 3 and
    // 2, which put the far corner at (3, 5, 2.5).
    const Model m = load(step_bytes(box(-1, 2, 0.5, 4, 3, 2)));
    double x0, y0, z0, x1, y1, z1;
    m.bbox.Get(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(x0, -1, 1e-6);
    EXPECT_NEAR(x1, 3, 1e-6);
    EXPECT_NEAR(y0, 2, 1e-6);
    EXPECT_NEAR(y1, 5, 1e-6);
    EXPECT_NEAR(z0, 0.5, 1e-6);
    EXPECT_NEAR(z1, 2.5, 1e-6);
    EXPECT_EQ(m.solid_count, 1);
    EXPECT_EQ(m.faces.size(), 6u);
    EXPECT_TRUE(m.colors.empty());
    // A file with no colours leaves every face uncoloured and `colors` empty.
    for (const auto& f : m.faces) EXPECT_FALSE(f.color);
}

TEST(LoadStep, SolidAndFaceColoursReachTheFaces) {
    // Two solids: one coloured as a whole, one with a single face coloured differently.
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    TopoDS_Shape red = box(0, 0, 0, 1, 1, 1), plain = box(3, 0, 0, 1, 1, 1);
    b.Add(c, red);
    b.Add(c, plain);
    TopExp_Explorer top(plain, TopAbs_FACE);
    const Rgb kRed{1, 0, 0}, kBlue{0, 0, 1};
    // The whole red box is coloured, and one face of the plain box is coloured blue.
    const Model m = load(step_bytes(c, {{red, kRed}, {top.Current(), kBlue}}));
    ASSERT_EQ(m.faces.size(), 12u);
    int reds = 0, blues = 0, none = 0;
    for (const auto& f : m.faces) {
        if (!f.color) {
            ++none;
        } else if (*f.color == kRed) {
            ++reds;
        } else if (*f.color == kBlue) {
            ++blues;
        }
    }
    // The red solid passes its colour to all 6 of its faces, and the single blue face wins over
    // its solid. The plain box's other 5 faces have no colour.
    EXPECT_EQ(reds, 6);
    EXPECT_EQ(blues, 1);
    EXPECT_EQ(none, 5);
    // Six red faces and one blue face still give exactly two distinct colours.
    EXPECT_EQ(m.colors.size(), 2u);
}

TEST(LoadStep, ReadsAFileAsItsBytes) {
    const std::string bytes = step_bytes(box(0, 0, 0, 2, 2, 2));
    const auto path = std::filesystem::temp_directory_path() / "cadmorph-model-test.step";
    std::ofstream(path, std::ios::binary) << bytes;
    auto m = load_step_file(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->faces.size(), 6u);
}

TEST(LoadStep, FixtureChipHasItsPackageSizeAndColours) {
    const auto step = fixture_library() / "NE555DR" / "NE555DR.step";
    // The test passes as skipped when the fixture library is absent, rather than failing.
    if (!std::filesystem::exists(step)) GTEST_SKIP() << "no fixture library";
    auto m = load_step_file(step);
    ASSERT_TRUE(m) << m.error();
    double x0, y0, z0, x1, y1, z1;
    m->bbox.Get(x0, y0, z0, x1, y1, z1);
    // SOIC-8: 6 mm across the leads, 4.9 mm long, 1.75 mm high.
    EXPECT_NEAR(x1 - x0, 6.0, 0.01);
    EXPECT_NEAR(y1 - y0, 4.9, 0.01);
    EXPECT_NEAR(z1 - z0, 1.75, 0.01);
    EXPECT_GE(m->colors.size(), 2u);
}

// The expected +Z directions match the rotations in `orientation_rotation`: yUp, for example,
// sends +Z to −Y.
TEST(OrientationRotation, TurnsTheModelUpAxisAsNamed) {
    // Where the model's +Z ends up after each pose's rotation.
    const struct {
        const char* name;
        gp_Dir z_goes_to;
    } cases[] = {
        {"asIs", gp_Dir(0, 0, 1)},  {"zDown", gp_Dir(0, 0, -1)}, {"yUp", gp_Dir(0, -1, 0)},
        {"yDown", gp_Dir(0, 1, 0)}, {"xUp", gp_Dir(-1, 0, 0)},   {"xDown", gp_Dir(1, 0, 0)},
    };
    for (const auto& c : cases) {
        auto t = orientation_rotation(c.name);
        ASSERT_TRUE(t) << c.name;
        const gp_Dir z = gp_Dir(0, 0, 1).Transformed(*t);
        EXPECT_TRUE(z.IsEqual(c.z_goes_to, 1e-9))
            << c.name << ": " << z.X() << " " << z.Y() << " " << z.Z();
    }
    EXPECT_EQ(orientation_names().size(), 6u);
    // Matching is exact and case-sensitive, so an empty name, different casing and a trailing
    // space are all rejected.
    for (const char* bad : {"", "asis", "zup", "ASIS", "yUp "})
        EXPECT_FALSE(orientation_rotation(bad)) << bad;
}

}  // namespace
}  // namespace cadmorph
