/*
 * Tests the chip job against a temporary library, with a fake renderer in place of the real one.
 * The fixture points FERROW_LIBRARY at a temporary directory, builds chip directories with or
 * without a STEP file, and counts renders. Each run captures stdout and stderr separately, since
 * OK lines go to one and WARN lines to the other. A table covers how the markers and the errors
 * file follow the render outcome; the remaining tests cover exact output, a pending marker that
 * cannot be removed, links, unknown chips and failed writes.
 */
#include "library/chip_job.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::put_file;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

struct Captured {
    Result<ChipJobResult> result;
    std::string out;
    std::string err;
};

class ChipJob : public ::testing::Test {
  protected:
    TempDir tmp;
    // library_root reads this variable on every call, so locate_chip resolves chips inside the
    // temp dir.
    ScopedEnv library{"FERROW_LIBRARY", tmp.path().c_str()};
    // Lets a test tell whether the render ran: it is skipped without a STEP file, and it has
    // already run when the job stops at the marker.
    int renders = 0;

    fs::path dir(const std::string& mpn = "U1") { return tmp / mpn; }
    void make_chip(bool with_step, const std::string& mpn = "U1") {
        fs::create_directories(dir(mpn));
        // Only the file's name matters to locate_chip; the content just has to exist.
        if (with_step) put_file(dir(mpn) / (mpn + ".step"), "ISO-10303-21;");
    }
    RenderChip3d render_that(Status outcome) {
        // Captures this so each call bumps the fixture's counter.
        return [this, outcome](const ChipSources& chip) -> Status {
            ++renders;
            // Leave an image behind, as a real render would, so the manifest has a 3D entry.
            if (outcome) put_file(iso_png_path(chip, Orientation::asIs, SizePreset::md), "png");
            return outcome;
        };
    }
    Captured run(const RenderChip3d& render, const std::string& mpn = "U1") {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The job runs while both streams are captured; the text is collected after it returns.
        Captured c{run_chip_job(mpn, render), "", ""};
        c.out = ::testing::internal::GetCapturedStdout();
        c.err = ::testing::internal::GetCapturedStderr();
        return c;
    }
};

const Status kGood{};
// The job copies this text verbatim into the errors file and the WARN line, which the table
// checks.
const Status kBad = fail("cadmorph service render failed for U1 (asIs): POST x: refused");

TEST(ErrorsFile, PrettyThreeLinesWithoutFinalBreak) {
    EXPECT_EQ(errors_file_text({{"3d", "no .step in chip dir"}}),
              "{\n  \"3d\": \"no .step in chip dir\"\n}");
    // The last message of a kind wins; kinds sorted by bytes; text escaped, UTF-8 kept.
    EXPECT_EQ(errors_file_text({{"3d", "first"}, {"2d", "x"}, {"3d", "say \"π\"\n"}}),
              "{\n  \"2d\": \"x\",\n  \"3d\": \"say \\\"π\\\"\\n\"\n}");
}

TEST_F(ChipJob, MarkersFollowTheRenderOutcome) {
    const std::string errors_before = "{\n  \"3d\": \"old\"\n}";
    // Each row sets the STEP file and the markers present before the run, then states the ok flag,
    // the pending marker and the errors-file text expected after it.
    const struct {
        const char* name;
        bool step;
        Status outcome;
        bool pending_before;
        bool errors_before;
        bool ok;
        bool pending_after;
        const char* errors_after;  // nullptr: no file
        const char* line;
    } cases[] = {
        {"success clears both", true, kGood, true, true, true, false, nullptr, "OK: 3d   → "},
        {"success without markers", true, kGood, false, true, true, false, nullptr, "OK: 3d   → "},
        {"failure keeps pending", true, kBad, true, false, false, true,
         "{\n  \"3d\": \"cadmorph service render failed for U1 (asIs): POST x: refused\"\n}",
         "WARN: 3d   failed: cadmorph service render failed for U1 (asIs): POST x: refused\n"},
        {"failure replaces old errors", true, kBad, false, true, false, false,
         "{\n  \"3d\": \"cadmorph service render failed for U1 (asIs): POST x: refused\"\n}",
         "WARN: 3d   failed: "},
        {"no model", false, kGood, true, true, false, true,
         "{\n  \"3d\": \"no .step in chip dir\"\n}", "WARN: 3d   skipped: no .step\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty chip directory so markers from the previous case cannot
        // leak in.
        fs::remove_all(dir());
        make_chip(c.step);
        if (c.pending_before) put_file(dir() / ".thumb-pending", "");
        if (c.errors_before) put_file(dir() / ".thumb-errors.json", errors_before);
        renders = 0;

        Captured got = run(render_that(c.outcome));
        ASSERT_TRUE(got.result) << got.result.error().message;
        EXPECT_EQ(got.result->mpn, "U1");
        EXPECT_EQ(got.result->ok, c.ok);
        // Errors are recorded exactly when the job is not ok.
        EXPECT_EQ(got.result->errors.empty(), c.ok);
        // The renderer is called once with a STEP file and never without one.
        EXPECT_EQ(renders, c.step ? 1 : 0);
        EXPECT_EQ(fs::exists(dir() / ".thumb-pending"), c.pending_after);
        auto errors = read_file(dir() / ".thumb-errors.json");
        if (c.errors_after) {
            ASSERT_TRUE(errors);
            EXPECT_EQ(*errors, c.errors_after);
        } else {
            EXPECT_FALSE(errors);
        }
        // The success line goes to stdout and warnings to stderr, so the stream searched depends
        // on the row.
        const std::string& status_stream = c.ok ? got.out : got.err;
        EXPECT_NE(status_stream.find(c.line), std::string::npos) << status_stream;
        // The manifest is rewritten whatever the outcome.
        EXPECT_TRUE(fs::exists(dir() / "U1-thumbs.json"));
        // The manifest line is an OK line, so it appears on stdout in every row, even after a
        // failed render.
        EXPECT_NE(got.out.find("OK: manifest → " + (dir() / "U1-thumbs.json").string() + "\n"),
                  std::string::npos)
            << got.out;
    }
}

TEST_F(ChipJob, SuccessLineNamesTheAsIsMediumImage) {
    make_chip(true);
    Captured got = run(render_that(kGood));
    // With a good render, stdout holds exactly two lines, the render line then the manifest line.
    EXPECT_EQ(got.out, "OK: 3d   → " + (dir() / "U1-3d-iso.png").string() + "\nOK: manifest → " +
                           (dir() / "U1-thumbs.json").string() + "\n");
    EXPECT_EQ(got.err, "");
}

// unlink cannot remove a directory, so the job fails after rendering. It leaves the old errors
// file and writes no manifest.
TEST_F(ChipJob, PendingDirectoryStopsTheJobAfterTheRender) {
    make_chip(true);
    fs::create_directories(dir() / ".thumb-pending");
    put_file(dir() / ".thumb-errors.json", "old");
    Captured got = run(render_that(kGood));
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message,
              "rm " + (dir() / ".thumb-pending").string() + ": Is a directory");
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(fs::is_directory(dir() / ".thumb-pending"));
    EXPECT_EQ(*read_file(dir() / ".thumb-errors.json"), "old");
    EXPECT_FALSE(fs::exists(dir() / "U1-thumbs.json"));
}

// unlink removes the link itself; its target file survives.
TEST_F(ChipJob, PendingLinkIsRemovedNotItsTarget) {
    make_chip(true);
    put_file(tmp / "target", "keep");
    fs::create_symlink(tmp / "target", dir() / ".thumb-pending");
    Captured got = run(render_that(kGood));
    ASSERT_TRUE(got.result);
    EXPECT_FALSE(fs::is_symlink(dir() / ".thumb-pending"));
    EXPECT_TRUE(fs::exists(tmp / "target"));
}

// The lookup fails first: no render, no output, and the error names the path under the root.
TEST_F(ChipJob, UnknownChipFailsBeforeAnything) {
    Captured got = run(render_that(kGood), "NOPE");
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message, "chip not in library: " + (tmp / "NOPE").string());
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(got.out + got.err, "");
}

// Directories sitting on both output paths make the writes fail. Only the manifest failure is
// reported; the errors file fails silently. Stdout stays empty because neither step printed an OK
// line.
TEST_F(ChipJob, UnwritableErrorsFileIsSilentAndManifestFailureWarns) {
    make_chip(false);
    // Directories in the way make both writes fail, whoever runs the test.
    fs::create_directories(dir() / ".thumb-errors.json");
    fs::create_directories(dir() / "U1-thumbs.json");
    Captured got = run(render_that(kGood));
    ASSERT_TRUE(got.result);
    EXPECT_FALSE(got.result->ok);
    EXPECT_EQ(got.err,
              "WARN: 3d   skipped: no .step\nWARN: manifest write failed: Is a directory\n");
    EXPECT_EQ(got.out, "");
}

}  // namespace
}  // namespace pelgrin
