/*
 * Tests the batch commands against a library in a temporary directory, with a fake render in place
 * of the real 3D one. The fixture points FERROW_LIBRARY at that directory. Its fake records each
 * chip it is asked to render, then either writes the medium iso PNG or fails, depending on
 * render_ok. Commands run inside capture, which returns their status together with everything they
 * wrote to stdout and stderr. The assertions compare that text, the list of rendered chips and the
 * files left in the chip directories.
 */
#include "library/batch_commands.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "manifest/manifest_writer.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::put_file;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// The fixed hint text before and after next_steps, so expected summaries can splice in the array
// each case produces.
const std::string kHintsHead =
    R"({"atmosphere":"Themed SVGs bake in the dark canvas + 2.54 mm PCB grid + faint teal radial glow. If your container already provides those (e.g. PinScope), don't double them.","next_steps":)";
const std::string kHintsTail =
    R"(,"palette":"All thumbnails use the canonical Norv palette in manifest.palette — match your surrounding UI to canvas_bg #0d1117 and accent_teal #00b8b0 to avoid clashing.","purpose":"These thumbnails are sized for card / index / tooltip surfaces. For full-fidelity inspection, see manifest.thumbnails.<kind>.full_fidelity.tool / .command.","sizes":"3D PNGs come in sm (160×120), md (320×240, no suffix — back-compat), lg (800×600). SVGs scale infinitely; one file each."})";

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Both streams are captured before the command runs and read back after it, so console lines and
// summaries end up in separate strings.
template <typename F>
CommandRun capture(F&& command) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CommandRun r;
    r.status = command();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

class Batch : public ::testing::Test {
  protected:
    TempDir tmp;
    // Declared after tmp, so the temp directory exists when its path is taken; lib itself appears
    // only when a test creates it.
    ScopedEnv library{"FERROW_LIBRARY", (tmp / "lib").c_str()};
    std::vector<std::string> rendered;
    bool render_ok = true;

    fs::path dir(const std::string& mpn) { return tmp / "lib" / mpn; }
    // step writes a stub model file, and pending writes an empty .thumb-pending marker.
    void make_chip(const std::string& mpn, bool step = true, bool pending = false) {
        fs::create_directories(dir(mpn));
        if (step) put_file(dir(mpn) / (mpn + ".step"), "ISO-10303-21;");
        if (pending) put_file(dir(mpn) / ".thumb-pending", "");
    }
    RenderChip3d render() {
        // The MPN is recorded before the outcome is decided, so a failing render still shows up in
        // rendered.
        return [this](const ChipSources& chip) -> Status {
            rendered.push_back(chip.mpn);
            if (!render_ok)
                return fail("cadmorph service render failed for " + chip.mpn + " (asIs): down");
            // Writes the md asIs PNG as a good render would; the OK lines and manifest later name
            // this path.
            put_file(iso_png_path(chip, Orientation::asIs, SizePreset::md), "png");
            return {};
        };
    }
};

TEST(OnceSummary, ChipGoneAfterAGoodRenderHasNoNextSteps) {
    // The MPN holds a quote and a non-ASCII letter: the quote is escaped in the JSON and π is
    // written unchanged. A good result with a null manifest gives an empty next_steps.
    ChipJobResult result{"a\"π", {}, true};
    EXPECT_EQ(once_summary_line(result, nullptr),
              R"({"3d":true,"_hints":)" + kHintsHead + "[]" + kHintsTail +
                  R"(,"errors":[],"manifest":null,"mpn":"a\"π","ok":true})" + "\n");
}

TEST_F(Batch, OnceWithoutModelPrintsTheFailureSummary) {
    // No model but a pending marker: the fake render is never called, the job warns, the status is
    // 3 and the marker stays.
    make_chip("U1", /*step=*/false, /*pending=*/true);
    CommandRun r = capture([&] { return run_once("U1", render()); });
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(
        r.err,
        "WARN: 3d   skipped: no .step\nWARN: U1 — 3D render FAILED. See .thumb-errors.json\n");
    EXPECT_TRUE(fs::exists(dir("U1") / ".thumb-pending"));

    // The embedded manifest is the chip as built now, members sorted; its stamp is the run's.
    const std::string manifest_line =
        "OK: manifest → " + (dir("U1") / "U1-thumbs.json").string() + "\n";
    // stdout first carries the manifest line the job printed, then the summary.
    ASSERT_TRUE(r.out.starts_with(manifest_line)) << r.out;
    std::string summary = r.out.substr(manifest_line.size());
    auto parsed = json_parse(summary);
    ASSERT_TRUE(parsed);
    // generatedAtIso differs between runs, so the expected manifest takes its stamp from the
    // output before the texts are compared.
    std::string stamp = (*parsed)["manifest"]["generatedAtIso"];
    Json manifest = manifest_sorted_json(build_manifest(*locate_chip("U1")));
    manifest["generatedAtIso"] = stamp;
    EXPECT_EQ(
        summary,
        R"({"3d":false,"_hints":)" + kHintsHead +
            R"(["Inspect failures: cat library/U1/.thumb-errors.json","Retry the render: pelgrin rerender U1 --kind 3d"])" +
            kHintsTail + R"(,"errors":[["3d","no .step in chip dir"]],"manifest":)" +
            json_write(manifest) + R"(,"mpn":"U1","ok":false})" + "\n");
}

TEST_F(Batch, OnceSuccessNamesTheNextSteps) {
    // With a model and a marker, the render succeeds, the marker is cleared and the summary lists
    // three follow-up steps.
    make_chip("U1", true, true);
    CommandRun r = capture([&] { return run_once("U1", render()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir("U1") / ".thumb-pending"));
    EXPECT_NE(r.out.find("OK: U1 — 3D orientations + transparent icons rendered, .thumb-pending "
                         "cleared\n{\"3d\":true,"),
              std::string::npos)
        << r.out;
    auto parsed = json_parse(r.out.substr(r.out.find('{')));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["_hints"]["next_steps"],
              Json::array({"Manifest written: cat library/U1/U1-thumbs.json",
                           "Open the 3D in interactive mode: norv-prism view library/U1/U1.step",
                           "Open the chip icons as VS Code tabs: norv-vscode open "
                           "library/U1/U1-3d-iso.png && norv-vscode open "
                           "library/U1/U1-3d-iso-icon.png"}));
    // asIs at md size adds no suffixes, giving U1-3d-iso.png.
    EXPECT_EQ((*parsed)["manifest"]["thumbnails"]["threeD"]["iso"]["md"]["path"], "U1-3d-iso.png");
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(Batch, OnceForAnUnknownChipFailsWithAHint) {
    // With no chip directory at all, the exit status is 1, nothing goes to stdout, and the error
    // names the path that was looked for.
    CommandRun r = capture([&] { return run_once("NOPE", render()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: once failed for NOPE: chip not in library: " + dir("NOPE").string() +
                         "\nHint: Run `pelgrin status <MPN>` to inspect the chip dir.\n");
}

TEST_F(Batch, ScanRendersPendingChipsInByteOrder) {
    // b, B and d are pending with models. a has no marker. c has a marker but no model, so it is
    // counted but never rendered. Byte order puts B before b.
    make_chip("b", true, true);
    make_chip("B", true, true);
    make_chip("a", true, false);
    make_chip("c", false, true);                          // no model: counted, job reports the skip
    fs::create_directories(dir("d") / ".thumb-pending");  // a directory marker counts too
    put_file(dir("d") / "d.step", "x");
    CommandRun r = capture([&] { return run_scan(render()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rendered, (std::vector<std::string>{"B", "b", "d"}));
    // Four chips are pending: b, B, c and d.
    EXPECT_TRUE(r.out.ends_with("OK: processed 4 pending chip(s)\n")) << r.out;
    EXPECT_NE(r.err.find("WARN: 3d   skipped: no .step\n"), std::string::npos);
    // d's job stopped on its marker; the others were cleared or kept by the job's rules.
    EXPECT_TRUE(fs::exists(dir("d") / ".thumb-pending"));
    // b's marker was cleared after its good render, while c, which could not render, keeps its
    // marker.
    EXPECT_FALSE(fs::exists(dir("b") / ".thumb-pending"));
    EXPECT_TRUE(fs::exists(dir("c") / ".thumb-pending"));
}

TEST_F(Batch, ScanWithNothingToDo) {
    // Runs first with no library root at all, then with a chip that has no marker; both cases end
    // with nothing to do.
    for (bool make_root : {false, true}) {
        if (make_root) make_chip("a", true, false);
        CommandRun r = capture([&] { return run_scan(render()); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "OK: no chips with .thumb-pending markers — nothing to do\n");
        EXPECT_TRUE(rendered.empty());
    }
}

TEST_F(Batch, ScanOfARootThatIsAFileFails) {
    // The library path is a regular file, so listing it fails and scan returns 1 with the OS error
    // text.
    put_file(tmp / "lib", "not a directory");
    CommandRun r = capture([&] { return run_scan(render()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: scan failed: Not a directory\n");
}

TEST_F(Batch, RerenderKinds) {
    make_chip("U1", true, true);
    // Stale content that rerender must leave as it is.
    put_file(dir("U1") / ".thumb-errors.json", "old");
    const std::string unknown =
        "`; pelgrin renders chip icons, so the only kind is `3d` (or `all`)\n";
    // Each case gives the MPN, the kind, whether the fake render succeeds, the expected status,
    // and the expected start of stderr, or nullptr for a clean run.
    const struct {
        const char* mpn;
        const char* kind;
        bool render_ok;
        int status;
        const char* err;  // nullptr: check the OK lines
    } cases[] = {
        {"U1", "all", true, 0, nullptr},
        {"U1", "3d", true, 0, nullptr},
        {"U1", "3d", false, 3,
         "ERROR: 3d failed: cadmorph service render failed for U1 (asIs): down\n"},
        {"U1", "ALL", true, 1, "ERROR: unknown --kind `ALL"},
        {"U1", "sym", true, 1, "ERROR: unknown --kind `sym"},
        {"NOPE", "sym", true, 1, "ERROR: chip not in library: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mpn) + " " + c.kind);
        render_ok = c.render_ok;
        rendered.clear();
        // The manifest is removed before each case, so finding it afterwards shows that this case
        // wrote it.
        fs::remove(dir("U1") / "U1-thumbs.json");
        CommandRun r = capture([&] { return run_rerender(c.mpn, c.kind, render()); });
        EXPECT_EQ(r.status, c.status);
        // Status 1 means the command stopped before rendering; 0 and 3 both render once and write
        // the manifest.
        const bool renders = c.status != 1;
        EXPECT_EQ(rendered.size(), renders ? 1u : 0u);
        EXPECT_EQ(fs::exists(dir("U1") / "U1-thumbs.json"), renders);
        if (c.err == nullptr) {
            EXPECT_EQ(r.out, "OK: 3d   → " + (dir("U1") / "U1-3d-iso.png").string() +
                                 "\nOK: manifest → " + (dir("U1") / "U1-thumbs.json").string() +
                                 "\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
            // For an unknown kind on an existing chip, the whole message is checked, with the kind
            // echoed between backticks.
            if (c.status == 1 && std::string(c.mpn) == "U1") {
                EXPECT_EQ(r.err, std::string(c.err) + unknown);
            }
        }
        // Markers are never touched.
        EXPECT_TRUE(fs::exists(dir("U1") / ".thumb-pending"));
        EXPECT_EQ(*read_file(dir("U1") / ".thumb-errors.json"), "old");
    }
}

}  // namespace
}  // namespace pelgrin
