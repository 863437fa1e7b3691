/*
 * Drives `pelgrin once` end to end through BatchEnv. Each test builds a chip directory in the
 * temporary library, or copies the shared fixture library, and runs the program against the fake
 * service. It then checks the exit status, the exact console lines on both streams, the final JSON
 * summary line, the files left in the chip directory and the requests the service received. The
 * expected summary is rebuilt from the manifest the run wrote, so only the hint and next-step
 * wording is pinned here, while the manifest content is taken as written. Tests that need the
 * shared fixture library skip when it is absent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch_e2e.h"
#include "support/png_fixture.h"

namespace pelgrin::e2e {
namespace {

using nlohmann::json;

// File name suffixes of the six orientation renders, in the same order as kUpAxes. Index i names
// both the file and the upAxis that the i-th thumbnail request must carry.
const char* const kSuffixes[] = {"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"};
const char* const kUpAxes[] = {"asIs", "zDown", "yUp", "yDown", "xUp", "xDown"};

// Fixed text of the `_hints` object. This part opens the object and stops at the `next_steps` key,
// whose value the caller inserts. The keys are in byte order because the whole expected line is
// compared byte for byte.
const std::string kHintsHead =
    R"({"atmosphere":"Themed SVGs bake in the dark canvas + 2.54 mm PCB grid + faint teal radial glow. If your container already provides those (e.g. PinScope), don't double them.","next_steps":)";
// Closes `_hints` after `next_steps`. The caller continues straight on with the `errors` key.
const std::string kHintsTail =
    R"(,"palette":"All thumbnails use the canonical Norv palette in manifest.palette — match your surrounding UI to canvas_bg #0d1117 and accent_teal #00b8b0 to avoid clashing.","purpose":"These thumbnails are sized for card / index / tooltip surfaces. For full-fidelity inspection, see manifest.thumbnails.<kind>.full_fidelity.tool / .command.","sizes":"3D PNGs come in sm (160×120), md (320×240, no suffix — back-compat), lg (800×600). SVGs scale infinitely; one file each."})";

// Next steps after a successful job, as JSON array text with paths under `library/<mpn>/`. For mpn
// G1 the first entry reads `Manifest written: cat library/G1/G1-thumbs.json`.
std::string success_steps(const std::string& m) {
    return R"(["Manifest written: cat library/)" + m + "/" + m +
           R"(-thumbs.json","Open the 3D in interactive mode: norv-prism view library/)" + m + "/" +
           m + R"(.step","Open the chip icons as VS Code tabs: norv-vscode open library/)" + m +
           "/" + m + "-3d-iso.png && norv-vscode open library/" + m + "/" + m +
           R"(-3d-iso-icon.png"])";
}

// Next steps after a failed job: inspect the chip's `.thumb-errors.json`, then rerender kind 3d.
std::string failure_steps(const std::string& m) {
    return R"(["Inspect failures: cat library/)" + m +
           R"(/.thumb-errors.json","Retry the render: pelgrin rerender )" + m + R"( --kind 3d"])";
}

// The summary line expected after a job, its manifest taken from the file the job wrote (with
// the summary's own time stamp) and laid out by the JSON library itself.
std::string expected_summary(const std::string& summary_line, const fs::path& manifest_file,
                             const std::string& mpn, bool ok, const std::string& errors) {
    // The manifest is parsed and dumped again, so the expected text gets the JSON library's
    // compact layout whatever layout the file on disk has.
    json manifest = json::parse(slurp(manifest_file));
    // The summary carries its own time stamp, so that value is copied in before comparing. The
    // summary line must already be valid JSON, or parse throws and the test fails.
    manifest["generatedAtIso"] = json::parse(summary_line)["manifest"]["generatedAtIso"];
    const std::string flag = ok ? "true" : "false";
    // Top-level keys run in byte order: "3d", "_hints", "errors", "manifest", "mpn", "ok". `ok`
    // repeats the `3d` flag, `errors` arrives as ready JSON text, and the line ends with a newline
    // like the program's last output line.
    return R"({"3d":)" + flag + R"(,"_hints":)" + kHintsHead +
           (ok ? success_steps(mpn) : failure_steps(mpn)) + kHintsTail + R"(,"errors":)" + errors +
           R"(,"manifest":)" + manifest.dump() + R"(,"mpn":)" + json(mpn).dump() + R"(,"ok":)" +
           flag + "}\n";
}

// Splits stdout into the console lines and the final JSON line.
std::pair<std::string, std::string> split_summary(const std::string& out) {
    // The summary is the first line that starts with `{` after a newline. Example: for "OK:
    // x\n{...}\n", brace is 5, the lines are "OK: x\n" and the summary is "{...}\n". Output that
    // starts with `{` and has no line before it lands wholly in the first part, with an empty
    // summary.
    std::size_t brace = out.find("\n{");
    if (brace == std::string::npos) return {out, ""};
    return {out.substr(0, brace + 1), out.substr(brace + 1)};
}

// Checks the full set a successful 3D job leaves: a render and an icon for each of the six
// orientations, the features and manifest files, at least one outline SVG and at least one derived
// STEP file.
void expect_rendered_set(const fs::path& dir, const std::string& mpn) {
    for (const char* suffix : kSuffixes) {
        const fs::path png = dir / (mpn + "-3d-iso" + suffix + ".png");
        const fs::path icon = dir / (mpn + "-3d-iso" + suffix + "-icon.png");
        EXPECT_TRUE(fs::is_regular_file(png)) << png;
        // Only the icon is decoded; the render just has to exist. ASSERT ends this helper at the
        // first undecodable icon, so the later checks are skipped.
        auto decoded = testing::decode_png(slurp(icon));
        ASSERT_TRUE(decoded) << icon;
        EXPECT_EQ(decoded->width, 320u);
        // Alpha 0 in the top-left pixel shows the render's background was keyed out to
        // transparency.
        EXPECT_EQ(decoded->at(0, 0)[3], 0) << "the background is keyed out: " << icon;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / (mpn + "-features.json")));
    EXPECT_TRUE(fs::is_regular_file(dir / (mpn + "-thumbs.json")));
    int outlines = 0;
    int embossed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(mpn + "-3d-outline-") && name.ends_with(".svg")) ++outlines;
        // The source model `<mpn>.step` does not start with `<mpn>-`, so only derived STEP
        // variants are counted.
        if (name.starts_with(mpn + "-") && name.ends_with(".step")) ++embossed;
    }
    EXPECT_GT(outlines, 0);
    EXPECT_GT(embossed, 0);
}

// Each test gets a fresh BatchEnv: a new temporary library, a new work directory and a new fake
// service.
class BatchOnce : public ::testing::Test, public BatchEnv {};

TEST_F(BatchOnce, RendersAChipAndPrintsTheSummary) {
    // The arguments are model and pending marker: both present, so this is the full success path.
    make_chip("G1", true, true);
    ProgramRun run = pelgrin({"once", "G1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto [lines, summary] = split_summary(run.out);
    // The lines are matched exactly, including the padding after `3d` and the arrow and dash
    // characters. Paths are absolute under the temporary library.
    EXPECT_EQ(lines, "OK: 3d   → " + (dir("G1") / "G1-3d-iso.png").string() + "\nOK: manifest → " +
                         (dir("G1") / "G1-thumbs.json").string() +
                         "\nOK: G1 — 3D orientations + transparent icons rendered, "
                         ".thumb-pending cleared\n");
    EXPECT_EQ(summary, expected_summary(summary, dir("G1") / "G1-thumbs.json", "G1", true, "[]"));
    expect_rendered_set(dir("G1"), "G1");
    // Success removes the pending marker and leaves no errors file.
    EXPECT_FALSE(fs::exists(dir("G1") / ".thumb-pending"));
    EXPECT_FALSE(fs::exists(dir("G1") / ".thumb-errors.json"));

    // The six medium renders, asked in their fixed order.
    auto thumbnails = service.requests_to("/thumbnail");
    // ASSERT keeps the indexing below inside the list. More than six requests are allowed, but
    // only the first six are checked.
    ASSERT_GE(thumbnails.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(thumbnails[i].param("upAxis"), kUpAxes[i]);
        EXPECT_EQ(thumbnails[i].param("width"), "320");
        EXPECT_EQ(thumbnails[i].param("height"), "240");
    }
    // The features file from the fake converter gives the box.
    json manifest = json::parse(slurp(dir("G1") / "G1-thumbs.json"));
    // Only the first axis of `bboxMils` is checked, against the box the fake converter's features
    // file gives.
    EXPECT_EQ(manifest["thumbnails"]["threeD"]["bboxMils"][0], json::array({-96.46, 96.46}));
}

TEST_F(BatchOnce, ChipWithoutModelFailsWithStatusThree) {
    // Pending but without a model, so the 3D job fails before any request is made.
    make_chip("G2", false, true);
    ProgramRun run = pelgrin({"once", "G2"});
    // Status 3 is a job that ran but whose 3D render failed; command errors below give 1.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(
        run.err,
        "WARN: 3d   skipped: no .step\nWARN: G2 — 3D render FAILED. See .thumb-errors.json\n");
    auto [lines, summary] = split_summary(run.out);
    // The manifest is still written on failure; only the 3D line is missing from stdout.
    EXPECT_EQ(lines, "OK: manifest → " + (dir("G2") / "G2-thumbs.json").string() + "\n");
    EXPECT_EQ(summary, expected_summary(summary, dir("G2") / "G2-thumbs.json", "G2", false,
                                        R"([["3d","no .step in chip dir"]])"));
    EXPECT_TRUE(fs::exists(dir("G2") / ".thumb-pending"));
    // The errors file is exact: two-space-indented JSON keyed by kind, with no trailing newline.
    EXPECT_EQ(slurp(dir("G2") / ".thumb-errors.json"), "{\n  \"3d\": \"no .step in chip dir\"\n}");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(BatchOnce, ServiceFailureKeepsTheFirstErrorAndTheOtherImages) {
    make_chip("G3", true, true);
    // Only the zDown request at width 320 fails; it is the second of the six medium renders.
    service.fail_render("zDown", 320);
    ProgramRun run = pelgrin({"once", "G3"});
    EXPECT_EQ(run.status, 3);
    const std::string prefix = "WARN: 3d   failed: cadmorph service render failed for G3 (zDown): ";
    // ASSERT so the substr below only runs on output of the expected form.
    ASSERT_TRUE(run.err.starts_with(prefix)) << run.err;
    // The message is the text after `WARN: 3d   failed: ` up to the first newline. It must then
    // appear verbatim in both the errors file and the summary.
    const std::string message =
        run.err.substr(std::string("WARN: 3d   failed: ").size(),
                       run.err.find('\n') - std::string("WARN: 3d   failed: ").size());
    EXPECT_EQ(slurp(dir("G3") / ".thumb-errors.json"),
              "{\n  \"3d\": " + json(message).dump() + "\n}");
    EXPECT_TRUE(fs::exists(dir("G3") / ".thumb-pending"));
    auto [lines, summary] = split_summary(run.out);
    json parsed = json::parse(summary);
    EXPECT_EQ(parsed["errors"], json::array({json::array({"3d", message})}));
    const json& orientations = parsed["manifest"]["thumbnails"]["threeD"]["orientations"];
    // The failed orientation has a null md entry while the others keep theirs, so one failure does
    // not discard images already rendered.
    EXPECT_TRUE(orientations["zDown"]["sizes"]["md"].is_null());
    EXPECT_EQ(orientations["yUp"]["sizes"]["md"]["path"], "G3-3d-iso-yup.png");
}

TEST_F(BatchOnce, UnknownChipIsAnErrorWithAHint) {
    ProgramRun run = pelgrin({"once", "NOPE"});
    // An unknown chip is a command error: status 1, nothing on stdout, and a hint line after the
    // error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ERROR: once failed for NOPE: chip not in library: " + dir("NOPE").string() +
                           "\nHint: Run `pelgrin status <MPN>` to inspect the chip dir.\n");
}

TEST_F(BatchOnce, FixtureChipWithModel) {
    // copy_fixture_library replaces lib with a writable copy of the shared fixtures; the test is
    // skipped without them.
    if (!copy_fixture_library()) GTEST_SKIP() << "no shared chip library";
    ProgramRun run = pelgrin({"once", "NE555DR"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto [lines, summary] = split_summary(run.out);
    EXPECT_EQ(lines, "OK: 3d   → " + (dir("NE555DR") / "NE555DR-3d-iso.png").string() +
                         "\nOK: manifest → " + (dir("NE555DR") / "NE555DR-thumbs.json").string() +
                         "\nOK: NE555DR — 3D orientations + transparent icons rendered, "
                         ".thumb-pending cleared\n");
    EXPECT_EQ(summary, expected_summary(summary, dir("NE555DR") / "NE555DR-thumbs.json", "NE555DR",
                                        true, "[]"));
    expect_rendered_set(dir("NE555DR"), "NE555DR");
    EXPECT_FALSE(fs::exists(dir("NE555DR") / ".thumb-pending"));
}

TEST_F(BatchOnce, FixtureChipWithoutModel) {
    if (!copy_fixture_library()) GTEST_SKIP() << "no shared chip library";
    // This fixture chip has symbol and footprint sources but no model.
    const std::string mpn = "AMS1117-3.3";
    ProgramRun run = pelgrin({"once", mpn});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "WARN: 3d   skipped: no .step\nWARN: " + mpn +
                           " — 3D render FAILED. See .thumb-errors.json\n");
    auto [lines, summary] = split_summary(run.out);
    EXPECT_EQ(summary, expected_summary(summary, dir(mpn) / (mpn + "-thumbs.json"), mpn, false,
                                        R"([["3d","no .step in chip dir"]])"));
    EXPECT_TRUE(fs::exists(dir(mpn) / ".thumb-pending"));
    // Symbol and footprint sources exist, but no previews: their entries are null, their hints
    // are there.
    json manifest = json::parse(summary)["manifest"];
    EXPECT_TRUE(manifest["thumbnails"]["symbol"].is_null());
    EXPECT_TRUE(manifest["thumbnails"]["threeD"].is_null());
    // The count pins the hints list exactly for this fixture chip.
    EXPECT_EQ(manifest["hints"].size(), 7u);
}

}  // namespace
}  // namespace pelgrin::e2e
