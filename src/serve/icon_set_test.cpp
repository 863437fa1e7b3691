/*
 * Checks plan_generation and collect_variant_slots against a temporary directory holding a chip
 * called NE555. The plan tests cover slot order, ids, labels and groups, the output path of each
 * render job, and the all-skipped case when no STEP path is set. The variant tests create a mix of
 * matching and non-matching files on disk and check which slots come back, in what order, and with
 * which probed facts.
 */
#include "serve/icon_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::TempDir;

// The STEP path is only set, never created, because plan_generation looks only at whether
// chip.step holds a value.
ChipSources chip_in(const TempDir& dir, bool with_step) {
    ChipSources chip;
    chip.mpn = "NE555";
    chip.dir = dir.path();
    if (with_step) chip.step = dir / "NE555.step";
    return chip;
}

TEST(PlanGeneration, OrientationSlotsAndJobsInOrder) {
    TempDir dir;
    GenerationPlan plan = plan_generation(chip_in(dir, true));
    // The test expects 24 slots and 18 jobs, that is six slots and three jobs for each
    // orientation.
    ASSERT_EQ(plan.slots.size(), 24u);
    ASSERT_EQ(plan.jobs.size(), 18u);

    // These rows span the whole first orientation and the start of the second, pinning icon, md,
    // sm, lg ordering and the group switch.
    const char* first_group[][4] = {
        {"icon-asIs", "icon", "transparent icon", "Chip as-is"},
        {"3d-asIs-md", "3d", "shaded \xC2\xB7 md", "Chip as-is"},
        {"3d-asIs-sm", "3d", "shaded \xC2\xB7 sm", "Chip as-is"},
        {"3d-asIs-lg", "3d", "shaded \xC2\xB7 lg", "Chip as-is"},
        {"icon-zDown", "icon", "transparent icon", "Chip Z-down"},
    };
    for (std::size_t i = 0; i < std::size(first_group); ++i) {
        EXPECT_EQ(plan.slots[i].id, first_group[i][0]);
        EXPECT_EQ(plan.slots[i].kind, first_group[i][1]);
        EXPECT_EQ(plan.slots[i].label, first_group[i][2]);
        EXPECT_EQ(plan.slots[i].group, first_group[i][3]);
    }
    EXPECT_EQ(plan.slots[23].id, "3d-xDown-lg");
    EXPECT_EQ(plan.slots[23].group, "Chip X-down");
    // Pending slots must carry no error, file name or probe facts yet.
    for (const Slot& s : plan.slots) {
        EXPECT_EQ(s.status, "pending");
        EXPECT_FALSE(s.error || s.file || s.format || s.width || s.transparent);
    }

    EXPECT_EQ(plan.jobs[0].id, "3d-asIs-md");
    // The md output has no size suffix, while other sizes and orientations add "-sm", "-lg" or
    // "-zdown".
    EXPECT_EQ(plan.jobs[0].output, dir / "NE555-3d-iso.png");
    EXPECT_EQ(plan.jobs[1].output, dir / "NE555-3d-iso-sm.png");
    EXPECT_EQ(plan.jobs[2].output, dir / "NE555-3d-iso-lg.png");
    EXPECT_EQ(plan.jobs[3].id, "3d-zDown-md");
    EXPECT_EQ(plan.jobs[3].output, dir / "NE555-3d-iso-zdown.png");
    EXPECT_EQ(plan.jobs[17].id, "3d-xDown-lg");
    EXPECT_EQ(plan.jobs[17].size, SizePreset::lg);
    EXPECT_EQ(plan.jobs[17].orientation, Orientation::xDown);
}

// Without a STEP path the same 24 slots appear, all skipped with the fixed error and with no jobs.
TEST(PlanGeneration, WithoutModelEverySlotIsSkipped) {
    TempDir dir;
    GenerationPlan plan = plan_generation(chip_in(dir, false));
    ASSERT_EQ(plan.slots.size(), 24u);
    EXPECT_TRUE(plan.jobs.empty());
    for (const Slot& s : plan.slots) {
        EXPECT_EQ(s.status, "skipped");
        EXPECT_EQ(s.error, "no .step in the source");
    }
}

TEST(CollectVariantSlots, FindsNamedAndOutlineFiles) {
    TempDir dir;
    // Makes a 3 by 2 image with 24 bytes of 255, so all pixels are opaque: the test expects width
    // 3 and transparent false.
    std::string png = testing::encode_rgba(3, 2, std::vector<std::uint8_t>(24, 255));
    testing::put_file(dir / "NE555-3d-iso-named.png", png);
    // This file is not a PNG, so its slot must still appear, just without a format.
    testing::put_file(dir / "NE555-3d-iso-named90-icon.png", "not a png");
    ::mkdir((dir / "NE555-3d-iso-named-icon.png").c_str(), 0700);  // not a regular file
    testing::put_file(dir / "NE555-3d-outline-top.svg", R"(<svg viewBox="0 0 5 4"></svg>)");
    testing::put_file(dir / "NE555-3d-outline-bottom.svg", "<svg/>");
    // Doubled prefix and suffix, to show that every repeat is stripped.
    testing::put_file(dir / "NE555-3d-outline-NE555-3d-outline-x.svg.svg", "<svg/>");
    // The wrong extension and the wrong mpn must both be ignored.
    testing::put_file(dir / "NE555-3d-outline-side.png", "");
    testing::put_file(dir / "OTHER-3d-outline-top.svg", "<svg/>");

    std::vector<Slot> slots = collect_variant_slots(chip_in(dir, true));
    // The five slots are named, named90-icon, and three outlines; the directory named like the
    // icon variant is left out.
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_EQ(slots[0].id, "named");
    EXPECT_EQ(slots[0].label, "name-lasered (180, opaque)");
    EXPECT_EQ(slots[0].group, "Name-lasered");
    EXPECT_EQ(slots[0].kind, "named");
    EXPECT_EQ(slots[0].status, "done");
    EXPECT_EQ(slots[0].file, "NE555-3d-iso-named.png");
    EXPECT_EQ(slots[0].width, 3u);
    EXPECT_EQ(slots[0].transparent, false);
    // An unreadable image still has its slot, without facts.
    EXPECT_EQ(slots[1].id, "named90-icon");
    EXPECT_EQ(slots[1].status, "done");
    EXPECT_FALSE(slots[1].format);

    // Repeated prefixes and suffixes all go.
    EXPECT_EQ(slots[2].id, "outline-x");
    EXPECT_EQ(slots[2].label, "x");
    EXPECT_EQ(slots[3].id, "outline-bottom");
    EXPECT_EQ(slots[4].id, "outline-top");
    EXPECT_EQ(slots[4].label, "top");
    EXPECT_EQ(slots[4].group, "Vector outlines");
    EXPECT_EQ(slots[4].kind, "outline");
    EXPECT_EQ(slots[4].file, "NE555-3d-outline-top.svg");
    EXPECT_EQ(slots[4].format, "SVG");
    EXPECT_EQ(slots[4].width, 5u);
}

// An empty directory and a missing one both give no slots, the latter because list_names fails to
// open it.
TEST(CollectVariantSlots, NothingOnDiskOrNoDirectory) {
    TempDir dir;
    EXPECT_TRUE(collect_variant_slots(chip_in(dir, true)).empty());
    ChipSources gone = chip_in(dir, true);
    gone.dir = dir / "missing";
    EXPECT_TRUE(collect_variant_slots(gone).empty());
}

}  // namespace
}  // namespace pelgrin
