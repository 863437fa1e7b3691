/*
 * Tests how chips are found in the library directory. The tests cover how library_root picks its
 * value from FERROW_LIBRARY, and how locate_chip matches source files by exact name and extension.
 * They also cover when a pending marker counts, and that names which would leave the root are
 * rejected. The rest check how list_chip_names filters and orders entries, and the file names
 * built for images and vector views.
 */
#include "library/chip.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

class ChipLibrary : public ::testing::Test {
  protected:
    // Runs after the members below are built, so the root already names "lib" inside the temp dir.
    void SetUp() override { fs::create_directories(root); }
    testing::TempDir tmp;
    fs::path root = tmp / "lib";
    // Members are initialised in declaration order, so root is ready before env copies it into the
    // variable.
    testing::ScopedEnv env{"FERROW_LIBRARY", root.c_str()};
};

TEST(LibraryRoot, FromEnvironmentOrDefault) {
    {
        testing::ScopedEnv unset("FERROW_LIBRARY", nullptr);
        EXPECT_EQ(library_root(), fs::path("/home/norv/project/ferrow/library"));
    }
    {
        testing::ScopedEnv empty("FERROW_LIBRARY", "");
        // An empty value is kept as an empty path rather than replaced by the default.
        EXPECT_EQ(library_root(), fs::path(""));
    }
    {
        // A value that is not valid text falls back to the default.
        testing::ScopedEnv bad("FERROW_LIBRARY", "/x\xff");
        EXPECT_EQ(library_root(), fs::path("/home/norv/project/ferrow/library"));
    }
}

TEST_F(ChipLibrary, LocateFindsSourcesByExactName) {
    put_file(root / "U1/U1.kicad_sym", "");
    put_file(root / "U1/U1.step", "");
    put_file(root / "U1/U1.stp", "");
    // Only "{mpn}.kicad_mod" counts, so a differently named footprint leaves mod empty.
    put_file(root / "U1/other.kicad_mod", "");
    auto chip = locate_chip("U1");
    ASSERT_TRUE(chip) << chip.error().message;
    EXPECT_EQ(chip->mpn, "U1");
    EXPECT_EQ(chip->dir, root / "U1");
    EXPECT_EQ(chip->sym, root / "U1/U1.kicad_sym");
    EXPECT_FALSE(chip->mod);
    EXPECT_EQ(chip->step, root / "U1/U1.step");  // .step before .stp
    EXPECT_FALSE(chip->pending);

    put_file(root / "U2/U2.stp", "");
    put_file(root / "U2/U2.STEP", "");
    // Matching is case-sensitive: ".stp" is found and ".STEP" never is, so U3 has no STEP source.
    EXPECT_EQ(locate_chip("U2")->step, root / "U2/U2.stp");
    put_file(root / "U3/U3.STEP", "");
    fs::create_directories(root / "U3/U3.kicad_mod");  // a directory is no source
    auto u3 = locate_chip("U3");
    EXPECT_FALSE(u3->step);
    EXPECT_FALSE(u3->mod);
}

TEST_F(ChipLibrary, PendingMarkerIsAnyEntryFollowingLinks) {
    fs::create_directories(root / "D/.thumb-pending");
    // A directory counts as a pending marker; a link to nothing does not, because the link is
    // followed.
    EXPECT_TRUE(locate_chip("D")->pending);
    fs::create_directories(root / "L");
    fs::create_symlink(root / "nowhere", root / "L/.thumb-pending");
    EXPECT_FALSE(locate_chip("L")->pending);
}

TEST_F(ChipLibrary, NamesOutsideTheRootNeverResolve) {
    put_file(tmp / "outside/outside.step", "");
    put_file(root / "afile", "");
    fs::create_directories(root / "sub/inner");
    // Covers empty names, dot names, a parent step, a nested path, an absolute path, an embedded
    // NUL, a plain file and a missing name. Joining an absolute name replaces the root, so its
    // error message shows that name alone.
    const std::vector<std::string> mpns = {"",
                                           ".",
                                           "..",
                                           "../outside",
                                           "sub/inner",
                                           (tmp / "outside").string(),
                                           std::string("U\0X", 3),
                                           "afile",
                                           "missing"};
    for (const auto& mpn : mpns) {
        auto chip = locate_chip(mpn);
        ASSERT_FALSE(chip) << mpn;
        EXPECT_EQ(chip.error().message, "chip not in library: " + (root / mpn).string());
    }
}

// A linked chip directory can be located but is left out of the listing. The listing also drops
// hidden entries, plain files and names that are not valid text. Byte order puts "B" before "a10",
// and "a10" before "a9".
TEST_F(ChipLibrary, SymlinkedChipIsFoundButNotListed) {
    fs::create_directories(tmp / "elsewhere/LINKED");
    fs::create_directory_symlink(tmp / "elsewhere/LINKED", root / "LINKED");
    EXPECT_TRUE(locate_chip("LINKED"));
    fs::create_directories(root / "b");
    fs::create_directories(root / "B");
    fs::create_directories(root / "a10");
    fs::create_directories(root / "a9");
    fs::create_directories(root / ".hidden");
    put_file(root / "file", "");
    fs::create_directories(root / std::string("bad\xff"));
    auto names = list_chip_names();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"B", "a10", "a9", "b"}));
}

// A missing root lists nothing; a root that is a plain file fails with the operating system's
// text.
TEST_F(ChipLibrary, ListingMissingOrBrokenRoot) {
    {
        testing::ScopedEnv missing("FERROW_LIBRARY", (tmp / "none").c_str());
        auto names = list_chip_names();
        ASSERT_TRUE(names);
        EXPECT_TRUE(names->empty());
    }
    put_file(tmp / "plain", "");
    testing::ScopedEnv file("FERROW_LIBRARY", (tmp / "plain").c_str());
    auto names = list_chip_names();
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message, "Not a directory");
}

// asIs contributes no orientation part and md no size suffix; the other presets add "-sm" and
// "-lg".
TEST(ChipPaths, FileNamesFollowMpnOrientationAndSize) {
    ChipSources chip = chip_from_dir("/d", "X");
    EXPECT_FALSE(chip.pending);
    EXPECT_EQ(iso_png_path(chip, Orientation::asIs, SizePreset::md), fs::path("/d/X-3d-iso.png"));
    EXPECT_EQ(iso_png_path(chip, Orientation::zDown, SizePreset::sm),
              fs::path("/d/X-3d-iso-zdown-sm.png"));
    EXPECT_EQ(iso_png_path(chip, Orientation::xDown, SizePreset::lg),
              fs::path("/d/X-3d-iso-xdown-lg.png"));
    EXPECT_EQ(icon_png_path(chip, Orientation::xUp), fs::path("/d/X-3d-iso-xup-icon.png"));
    EXPECT_EQ(icon_png_path(chip, Orientation::asIs), fs::path("/d/X-3d-iso-icon.png"));
    EXPECT_EQ(symbol_svg_path(chip), fs::path("/d/X-symbol.svg"));
    EXPECT_EQ(footprint_svg_path(chip), fs::path("/d/X-footprint.svg"));
}

// chip_from_dir looks for sources by name like locate_chip; a missing directory gives a record
// with none rather than an error.
TEST(ChipPaths, ChipFromMissingDirHasNoSources) {
    testing::TempDir tmp;
    put_file(tmp / "s/sess.step", "");
    EXPECT_EQ(chip_from_dir(tmp / "s", "sess").step, tmp / "s/sess.step");
    auto none = chip_from_dir(tmp / "missing", "sess");
    EXPECT_FALSE(none.step || none.sym || none.mod);
}

}  // namespace
}  // namespace pelgrin
