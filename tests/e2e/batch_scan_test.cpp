/*
 * Drives `pelgrin scan` and `pelgrin rerender` against the fake service. Scan tests lay out
 * several chips, with and without a model and a `.thumb-pending` marker. They then check which
 * chips were rendered, in what order, which markers remain and what was printed. Render order is
 * read back from the job names the service received. Rerender cases run one after another on a
 * single chip from a table of arguments and outcomes.
 */
#include <gtest/gtest.h>

#include "batch_e2e.h"

namespace pelgrin::e2e {
namespace {

class BatchScan : public ::testing::Test, public BatchEnv {
  protected:
    // The chips whose as-is render the service received, in order (from the job names).
    std::vector<std::string> rendered_names() {
        // Job names have the form `thumbnail-iso-asIs-<mpn>-for-pelgrin`. Only the as-is render is
        // counted, so each rendered chip appears once although six orientations are requested.
        // Example: `thumbnail-iso-asIs-B-for-pelgrin` gives `B`.
        const std::string head = "thumbnail-iso-asIs-";
        const std::string tail = "-for-pelgrin";
        std::vector<std::string> names;
        for (const auto& r : service.requests_to("/thumbnail")) {
            // A request without the header counts as an empty name and is skipped.
            std::string job = r.header("X-Job-Name").value_or("");
            if (job.starts_with(head) && job.ends_with(tail)) {
                names.push_back(job.substr(head.size(), job.size() - head.size() - tail.size()));
            }
        }
        return names;
    }
};

TEST_F(BatchScan, RendersPendingChipsInByteOrder) {
    // The arguments are model and marker: b and B are pending with models, a has a model but no
    // marker, and c is pending without a model.
    make_chip("b", true, true);
    make_chip("B", true, true);
    make_chip("a", true, false);
    make_chip("c", false, true);
    ProgramRun run = pelgrin({"scan"});
    EXPECT_EQ(run.status, 0);
    // Byte order puts uppercase `B` before lowercase `b`. Neither a, which is not pending, nor c,
    // which has no model, is rendered.
    EXPECT_EQ(rendered_names(), (std::vector<std::string>{"B", "b"}));
    // c still gets a manifest line and is counted, so 3 pending chips are processed although only
    // 2 are rendered.
    EXPECT_EQ(run.out, "OK: 3d   → " + (dir("B") / "B-3d-iso.png").string() + "\nOK: manifest → " +
                           (dir("B") / "B-thumbs.json").string() + "\nOK: 3d   → " +
                           (dir("b") / "b-3d-iso.png").string() + "\nOK: manifest → " +
                           (dir("b") / "b-thumbs.json").string() + "\nOK: manifest → " +
                           (dir("c") / "c-thumbs.json").string() +
                           "\nOK: processed 3 pending chip(s)\n");
    EXPECT_EQ(run.err, "WARN: 3d   skipped: no .step\n");
    EXPECT_FALSE(fs::exists(dir("B") / ".thumb-pending"));
    EXPECT_FALSE(fs::exists(dir("b") / ".thumb-pending"));
    EXPECT_TRUE(fs::exists(dir("c") / ".thumb-pending"));
    // A chip without a marker is left untouched, with no manifest.
    EXPECT_FALSE(fs::exists(dir("a") / "a-thumbs.json"));
}

TEST_F(BatchScan, JobThatCannotFinishIsCountedAndSilent) {
    make_chip("d1", true, false);
    // A directory named `.thumb-pending` still marks d1 as pending, but it cannot be removed as a
    // file, so d1's job cannot finish.
    fs::create_directories(dir("d1") / ".thumb-pending");  // cannot be removed as a file
    make_chip("d2", true, true);
    ProgramRun run = pelgrin({"scan"});
    EXPECT_EQ(run.status, 0);
    // d1 is still rendered and counted, but it writes no manifest and nothing reaches stderr.
    EXPECT_EQ(rendered_names(), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_TRUE(run.out.ends_with("OK: processed 2 pending chip(s)\n")) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_directory(dir("d1") / ".thumb-pending"));
    EXPECT_FALSE(fs::exists(dir("d1") / "d1-thumbs.json"));
}

TEST_F(BatchScan, NothingToDo) {
    // Both setups give the same answer: a missing library root, and a root whose only chip has no
    // marker. The second run recreates lib through make_chip after the first removed it.
    for (const char* root : {"missing", "library"}) {
        SCOPED_TRACE(root);
        if (std::string(root) == "missing") {
            fs::remove_all(lib);
        } else {
            make_chip("a", true, false);
        }
        ProgramRun run = pelgrin({"scan"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "OK: no chips with .thumb-pending markers — nothing to do\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(BatchScan, RootThatIsNotADirectoryFails) {
    fs::remove_all(lib);
    // A plain file in place of the root is an error with status 1, unlike a missing root.
    testing::put_file(lib, "");
    ProgramRun run = pelgrin({"scan"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: scan failed: Not a directory\n");
}

TEST_F(BatchScan, FixtureLibrary) {
    if (!copy_fixture_library()) GTEST_SKIP() << "no shared chip library";
    ProgramRun run = pelgrin({"scan"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Ten pending fixture chips; nine have models and are rendered, and the one without a model
    // stays pending.
    EXPECT_TRUE(run.out.ends_with("OK: processed 10 pending chip(s)\n")) << run.out;
    // Only the chip without a model is still pending.
    for (const auto& entry : fs::directory_iterator(lib)) {
        const std::string mpn = entry.path().filename().string();
        EXPECT_EQ(fs::exists(entry.path() / ".thumb-pending"), mpn == "AMS1117-3.3") << mpn;
        // Every chip gets a manifest, rendered or not.
        EXPECT_TRUE(fs::exists(entry.path() / (mpn + "-thumbs.json"))) << mpn;
    }
    // The name with "#" reaches the service intact.
    auto names = rendered_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "LT1763CS8-3.3#PBF"), names.end());
    EXPECT_EQ(names.size(), 9u);
}

class BatchRerender : public ::testing::Test, public BatchEnv {};

// One chip with both markers preset. Each case removes the manifest first, so `renders` can be
// read from whether the manifest reappears.
TEST_F(BatchRerender, KindsAndOutcomes) {
    make_chip("R1", true, true);
    // Content `old` lets every case check that rerender never rewrites the errors file.
    testing::put_file(dir("R1") / ".thumb-errors.json", "old");
    const std::string ok_lines = "OK: 3d   → " + (dir("R1") / "R1-3d-iso.png").string() +
                                 "\nOK: manifest → " + (dir("R1") / "R1-thumbs.json").string() +
                                 "\n";
    const struct {
        std::vector<std::string> args;
        bool fail_render;
        int status;
        std::string out;
        std::string err_prefix;
        bool renders;
    } cases[] = {
        {{"rerender", "R1"}, false, 0, ok_lines, "", true},
        {{"rerender", "R1", "--kind", "3d"}, false, 0, ok_lines, "", true},
        {{"rerender", "R1", "--kind", "3d"},
         true,
         3,
         "OK: manifest → " + (dir("R1") / "R1-thumbs.json").string() + "\n",
         "ERROR: 3d failed: cadmorph service render failed for R1 (asIs): ",
         true},
        {{"rerender", "R1", "--kind", "ALL"},
         false,
         1,
         "",
         "ERROR: unknown --kind `ALL`; pelgrin renders chip icons, so the only kind is `3d` (or "
         "`all`)\n",
         false},
        {{"rerender", "R1", "--kind", "sym"}, false, 1, "", "ERROR: unknown --kind `sym`;", false},
        {{"rerender", "NOPE", "--kind", "sym"},
         false,
         1,
         "",
         "ERROR: chip not in library: " + dir("NOPE").string() + "\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        service.clear();
        // The request log is emptied so the count below covers only this case.
        service.clear_requests();
        // Failing the as-is request, the first of the six, makes rerender fail with status 3 while
        // renders are still attempted.
        if (c.fail_render) service.fail_render("asIs", 320);
        fs::remove(dir("R1") / "R1-thumbs.json");
        ProgramRun run = pelgrin(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        // Error output is matched by prefix because failure text comes from the service. An empty
        // prefix is tightened to an empty stderr just below.
        EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << run.err;
        if (c.err_prefix.empty()) {
            EXPECT_EQ(run.err, "");
        }
        // A run that renders, whether it succeeds or fails, asks for at least six thumbnails. A
        // rejected kind or an unknown chip asks for fewer.
        EXPECT_EQ(service.requests_to("/thumbnail").size() >= 6, c.renders);
        EXPECT_EQ(fs::exists(dir("R1") / "R1-thumbs.json"), c.renders);
        // The markers belong to the job and touch-pending, never to rerender.
        EXPECT_TRUE(fs::exists(dir("R1") / ".thumb-pending"));
        EXPECT_EQ(slurp(dir("R1") / ".thumb-errors.json"), "old");
    }
}

}  // namespace
}  // namespace pelgrin::e2e
