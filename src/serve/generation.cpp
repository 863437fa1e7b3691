/*
 * Starts a generation and runs its render jobs on a detached worker thread. start_generation takes
 * a new generation number, installs a session whose slots include variant files already on disk,
 * and hands copies of the steps, chip and jobs to run_worker. The worker marks each slot
 * rendering, runs the steps and records the outcome, then runs the variant pass and appends any
 * new slots. Before each session change it checks that its generation is still current, so a
 * superseded worker leaves the newer session untouched.
 */
#include "serve/generation.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "render_3d/converter.h"
#include "render_3d/service_client.h"
#include "render_3d/transparent_icon.h"
#include "render_3d/variants.h"
#include "serve/icon_set.h"
#include "serve/session.h"

namespace pelgrin {

// One process-wide set of steps that starts with the real render functions. Tests may assign over
// it; each generation takes a copy when it starts.
RenderSteps& render_steps() {
    static RenderSteps steps{render_iso_png, key_transparent_icon, ensure_features_file,
                             render_variants};
    return steps;
}

namespace {

std::uint64_t now_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // A clock set before the epoch gives 0 instead of a wrapped unsigned value.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

struct Failure {
    std::string message;
};

void run_worker(const RenderSteps& steps, const ChipSources& chip,
                const std::vector<RenderJob>& jobs, std::uint64_t generation) {
    const std::filesystem::path step_path = *chip.step;
    for (const RenderJob& job : jobs) {
        // Stops before starting a job once a newer generation exists. The session check below
        // repeats this test under the session lock.
        if (!is_current(generation)) break;
        bool current = true;
        with_session([&](Session* s) {
            if (s == nullptr || s->generation != generation) {
                current = false;
                return;
            }
            for (Slot& slot : s->slots) {
                if (slot.id == job.id) {
                    slot.status = "rendering";
                    break;
                }
            }
        });
        if (!current) break;

        const OrientationInfo& o = info(job.orientation);
        const SizeInfo& size = info(job.size);
        bool md = job.size == SizePreset::md;
        std::filesystem::path icon = icon_png_path(chip, job.orientation);
        std::optional<Failure> failure;
        // Failure messages name the MPN, the orientation and the size, for example "3D render
        // NE555 (zDown/md)".
        if (!steps.render_iso_png(step_path, job.output, o.service_name, size.width, size.height,
                                  chip.mpn)) {
            failure = Failure{"3D render " + chip.mpn + " (" + std::string(o.service_name) + "/" +
                              std::string(size.name) + ")"};
        } else if (md && !steps.key_transparent_icon(job.output, icon)) {
            failure =
                Failure{"transparent icon " + chip.mpn + " (" + std::string(o.service_name) + ")"};
        }
        // The features file is ensured only after a job succeeds.
        if (!failure) steps.ensure_features_file(step_path, chip);
        // A worker superseded during a job keeps the files it already wrote but records nothing.
        if (!is_current(generation)) break;

        if (failure) {
            mark_failed(generation, job.id, failure->message);
            // The icon slot depends on the md render, so it fails with the render.
            if (md) mark_failed(generation, icon_slot_id(job.orientation), "shaded render failed");
        } else {
            mark_done(generation, job.id, job.output, probe_file(job.output));
            if (md) mark_done(generation, icon_slot_id(job.orientation), icon, probe_file(icon));
        }
    }

    // The variant pass is best effort: its Status is ignored, and whatever files it left are
    // picked up below.
    if (is_current(generation)) (void)steps.render_variants(chip, step_path);
    if (is_current(generation)) {
        // Files are collected outside the session lock, then merged in under it.
        std::vector<Slot> found = collect_variant_slots(chip);
        with_session([&](Session* s) {
            if (s == nullptr || s->generation != generation) return;
            for (Slot& slot : found) {
                bool known = false;
                // Slots whose ids are already present, such as one collected when the generation
                // started, are not added again.
                for (const Slot& have : s->slots) known = known || have.id == slot.id;
                if (!known) s->slots.push_back(std::move(slot));
            }
        });
    }
    with_session([&](Session* s) {
        // Only the current generation clears running, so an old worker ending late cannot stop a
        // newer session's flag.
        if (s != nullptr && s->generation == generation) s->running = false;
    });
}

}  // namespace

// Variant files already on disk are appended after the planned slots. The session is marked
// running only when there are jobs, because only then does a worker exist to clear the flag.
void start_generation(std::string_view source, std::string_view name,
                      const std::filesystem::path& dir, const ChipSources& chip) {
    std::uint64_t generation = next_generation();
    GenerationPlan plan = plan_generation(chip);
    std::vector<Slot> variants = collect_variant_slots(chip);
    plan.slots.insert(plan.slots.end(), std::make_move_iterator(variants.begin()),
                      std::make_move_iterator(variants.end()));

    Session session;
    session.name = std::string(name);
    session.dir = dir;
    session.slots = std::move(plan.slots);
    session.source = std::string(source);
    session.generation = generation;
    session.started = now_seconds();
    session.running = !plan.jobs.empty();
    install_session(std::move(session));
    if (plan.jobs.empty()) return;

    try {
        // std::thread copies its arguments, so the worker keeps its own steps, chip and jobs even
        // if render_steps() is reassigned later.
        std::thread(run_worker, render_steps(), chip, std::move(plan.jobs), generation).detach();
    } catch (const std::system_error&) {
        // Without a worker the session would stay running forever.
        std::abort();
    }
}

}  // namespace pelgrin
