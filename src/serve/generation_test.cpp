/*
 * Tests for start_generation and its worker, using fake render steps that write small PNGs and log
 * each call. The fixture swaps the process-wide steps in and out and discards any session around
 * each test. Tests poll the shared session until it stops running, then check the order of calls,
 * the slot statuses and probes, how failures spread to icon slots, and that a newer generation
 * freezes an older worker.
 */
#include "serve/generation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "library/chip.h"
#include "serve/session.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::TempDir;

// Copies the session under its lock so the test can inspect it freely. Gives nothing when no
// session exists.
std::optional<Session> snapshot() {
    std::optional<Session> copy;
    with_session([&](Session* s) {
        if (s != nullptr) copy = *s;
    });
    return copy;
}

// Null when no slot has that id.
const Slot* slot(const Session& s, std::string_view id) {
    for (const Slot& x : s.slots) {
        if (x.id == id) return &x;
    }
    return nullptr;
}

// Waits until the current session stops running (a few seconds at most).
Session wait_idle() {
    // Returns after ten seconds even if the session is still running. value() throws when no
    // session exists.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto s = snapshot();
        if (!s || !s->running || std::chrono::steady_clock::now() > until) return s.value();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Fake render steps that write small PNGs and log every call; a test's steps live as long as
// the workers that copied them, which `alive` tells.
struct FakeSteps {
    // Guards calls, which worker threads append to while the test reads.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string fail_render;  // "zDown/md"
    std::string fail_icon;    // "yUp"
    void log(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

// The size label comes from the width: 320 is md, 160 is sm, anything else lg. A render fails when
// "axis/size" equals fail_render. An icon fails when its file name contains fail_icon. Icons are
// 2x2 with all-zero alpha, so they probe as transparent. The variant step writes two files and
// then reports failure.
RenderSteps make_steps(const std::shared_ptr<FakeSteps>& fake) {
    RenderSteps steps;
    steps.render_iso_png = [fake](const std::filesystem::path&, const std::filesystem::path& png,
                                  std::string_view axis, std::uint32_t w, std::uint32_t h,
                                  std::string_view) -> Status {
        std::string size = w == 320 ? "md" : w == 160 ? "sm" : "lg";
        fake->log("render " + std::string(axis) + "/" + size);
        if (fake->fail_render == std::string(axis) + "/" + size) return fail("service said no");
        // Every lambda holds its own shared_ptr, so the fake outlives any worker that copied the
        // steps.
        return write_file(png, testing::encode_rgb(w, h, std::vector<std::uint8_t>(w * h * 3, 9)));
    };
    steps.key_transparent_icon = [fake](const std::filesystem::path& from,
                                        const std::filesystem::path& to) -> Status {
        fake->log("icon " + to.filename().string());
        if (!fake->fail_icon.empty() &&
            to.filename().string().find(fake->fail_icon) != std::string::npos) {
            return fail("cannot key");
        }
        (void)from;
        return write_file(to, testing::encode_rgba(2, 2, std::vector<std::uint8_t>(16, 0)));
    };
    steps.ensure_features_file = [fake](const std::filesystem::path&, const ChipSources&) {
        fake->log("features");
    };
    steps.render_variants = [fake](const ChipSources& chip,
                                   const std::filesystem::path&) -> Status {
        fake->log("variants");
        (void)write_file(chip.dir / (chip.mpn + "-3d-outline-top.svg"), "<svg/>");
        (void)write_file(chip.dir / (chip.mpn + "-3d-iso-named.png"), "new");
        return fail("variants are best effort");
    };
    return steps;
}

class GenerationTest : public ::testing::Test {
  protected:
    // The saved steps are restored in the destructor. Discarding the session ensures no earlier
    // test's session is read.
    GenerationTest() : saved_(render_steps()) {
        render_steps() = make_steps(fake_);
        discard_session();
    }
    ~GenerationTest() override {
        render_steps() = saved_;
        discard_session();
    }
    // Writes a model file named after the MPN, so the chip has a model to render.
    ChipSources chip() {
        testing::put_file(dir_ / "NE555.step", "ISO-10303-21;");
        ChipSources c;
        c.mpn = "NE555";
        c.dir = dir_.path();
        c.step = dir_ / "NE555.step";
        return c;
    }

    TempDir dir_;
    std::shared_ptr<FakeSteps> fake_ = std::make_shared<FakeSteps>();
    RenderSteps saved_;
};

// The pre-existing "-3d-iso-named.png" adds a 25th slot at start. For each orientation the calls
// run md render, icon, features, sm, features, lg, features. The asIs file suffix is empty; other
// orientations get a dash and their lowercase name.
TEST_F(GenerationTest, RendersEveryJobInOrderThenTheVariants) {
    testing::put_file(dir_ / "NE555-3d-iso-named.png", "old");
    start_generation("library", "NE555", dir_.path(), chip());
    Session first = snapshot().value();
    EXPECT_TRUE(first.running);
    EXPECT_EQ(first.source, "library");
    ASSERT_EQ(first.slots.size(), 25u);  // 24 plus the name-lasered file already there
    EXPECT_EQ(first.slots[24].id, "named");

    Session s = wait_idle();
    EXPECT_FALSE(s.running);
    std::vector<std::string> expected;
    for (const char* o : {"asIs", "zDown", "yUp", "yDown", "xUp", "xDown"}) {
        std::string suffix = std::string(o) == "asIs" ? "" : "-" + ascii_lower(o);
        expected.push_back(std::string("render ") + o + "/md");
        expected.push_back("icon NE555-3d-iso" + suffix + "-icon.png");
        expected.push_back("features");
        expected.push_back(std::string("render ") + o + "/sm");
        expected.push_back("features");
        expected.push_back(std::string("render ") + o + "/lg");
        expected.push_back("features");
    }
    expected.push_back("variants");
    EXPECT_EQ(fake_->calls, expected);

    // The outline found after the pass is appended; the named slot is not repeated.
    ASSERT_EQ(s.slots.size(), 26u);
    EXPECT_EQ(s.slots[25].id, "outline-top");
    EXPECT_EQ(s.slots[25].status, "done");
    for (const Slot& x : s.slots) EXPECT_EQ(x.status, "done") << x.id;
    const Slot* md = slot(s, "3d-zDown-md");
    EXPECT_EQ(md->file, "NE555-3d-iso-zdown.png");
    EXPECT_EQ(md->format, "PNG");
    EXPECT_EQ(md->width, 320u);
    EXPECT_EQ(md->height, 240u);
    EXPECT_EQ(md->transparent, false);
    // The probe's byte size must match the file the fake wrote.
    EXPECT_EQ(md->sizeBytes, file_size_follow(dir_ / "NE555-3d-iso-zdown.png"));
    const Slot* icon = slot(s, "icon-zDown");
    EXPECT_EQ(icon->file, "NE555-3d-iso-zdown-icon.png");
    EXPECT_EQ(icon->transparent, true);
    EXPECT_EQ(slot(s, "3d-xUp-lg")->width, 800u);
}

// A failed zDown md render fails its icon slot but not the sm or lg renders. "-yup-" matches
// "NE555-3d-iso-yup-icon.png", so the yUp md slot carries the transparent-icon message and its
// icon slot fails too.
TEST_F(GenerationTest, FailuresMarkTheirSlotsAndTheWorkGoesOn) {
    fake_->fail_render = "zDown/md";
    fake_->fail_icon = "-yup-";
    start_generation("upload", "NE555", dir_.path(), chip());
    Session s = wait_idle();
    EXPECT_EQ(slot(s, "3d-zDown-md")->status, "failed");
    EXPECT_EQ(slot(s, "3d-zDown-md")->error, "3D render NE555 (zDown/md)");
    EXPECT_FALSE(slot(s, "3d-zDown-md")->file);
    EXPECT_EQ(slot(s, "icon-zDown")->error, "shaded render failed");
    EXPECT_EQ(slot(s, "3d-zDown-sm")->status, "done");
    EXPECT_EQ(slot(s, "3d-zDown-lg")->status, "done");
    EXPECT_EQ(slot(s, "3d-yUp-md")->error, "transparent icon NE555 (yUp)");
    EXPECT_EQ(slot(s, "icon-yUp")->status, "failed");
    EXPECT_EQ(slot(s, "icon-yUp")->error, "shaded render failed");
    EXPECT_EQ(slot(s, "3d-yUp-sm")->status, "done");
    EXPECT_EQ(slot(s, "icon-xDown")->status, "done");
}

TEST_F(GenerationTest, WithoutModelNothingRuns) {
    // With no model in the directory, all 24 slots are skipped and no worker starts. The sleep
    // gives a stray worker time to show up in calls.
    start_generation("upload", "empty", dir_.path(), chip_from_dir(dir_.path(), "empty"));
    Session s = snapshot().value();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.slots.size(), 24u);
    for (const Slot& x : s.slots) EXPECT_EQ(x.status, "skipped");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(GenerationTest, ANewerGenerationSupersedesTheOlderWorker) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    RenderSteps blocking = make_steps(fake_);
    auto inner = blocking.render_iso_png;
    // The first render blocks until the test opens the gate, which holds the first worker inside
    // its asIs md job.
    blocking.render_iso_png = [gate, inner](const std::filesystem::path& step,
                                            const std::filesystem::path& png, std::string_view a,
                                            std::uint32_t w, std::uint32_t h, std::string_view m) {
        std::unique_lock lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
        return inner(step, png, a, w, h, m);
    };
    render_steps() = blocking;
    start_generation("upload", "NE555", dir_.path(), chip());
    // Clearing the test's own copies leaves the gate held only by the global steps and the worker.
    blocking = RenderSteps{};
    inner = nullptr;
    std::uint64_t first = snapshot()->generation;
    {
        std::unique_lock lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->entered; });
    }
    EXPECT_EQ(slot(*snapshot(), "3d-asIs-md")->status, "rendering");

    // The second generation has no model: nothing of its own will ever change it.
    TempDir other;
    start_generation("upload", "other", other.path(), chip_from_dir(other.path(), "other"));
    Session second = snapshot().value();
    // Installing the second session supersedes the first worker's generation.
    EXPECT_EQ(second.generation, first + 1);
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // The old worker holds the last copies of the steps; they go when it ends.
    std::weak_ptr<Gate> watch = gate;
    gate.reset();
    render_steps() = make_steps(fake_);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watch.expired() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(watch.expired());
    Session after = snapshot().value();
    EXPECT_EQ(after.generation, second.generation);
    // The old worker finished its job but changed nothing in the newer session, so every slot
    // there is still skipped.
    for (const Slot& x : after.slots) EXPECT_EQ(x.status, "skipped");
    // The job it was in still finished its files; no later job and no variant pass ran.
    EXPECT_TRUE(is_regular_file_follow(dir_ / "NE555-3d-iso.png"));
    // The lock is taken because a worker could still be appending while calls is read.
    std::lock_guard lock(fake_->mutex);
    EXPECT_EQ(fake_->calls, (std::vector<std::string>{"render asIs/md",
                                                      "icon NE555-3d-iso-icon.png", "features"}));
}

}  // namespace
}  // namespace pelgrin
