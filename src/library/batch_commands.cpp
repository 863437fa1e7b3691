/*
 * Implements the once, scan and rerender commands over the chip library, each returning an exit
 * status. The status is 0 on success, 1 when the chip or library cannot be read or the kind is
 * unknown, and 3 when a 3D render failed. once and scan go through run_chip_job, while rerender
 * calls the render directly and never touches the pending or error markers. once also writes a
 * JSON summary line to stdout that embeds the chip's manifest and a block of usage hints. The
 * overloads without a render argument pass render_chip_3d to the ones that take it, so tests can
 * supply a fake.
 */
#include "library/batch_commands.h"

#include "base/files.h"
#include "cli/console.h"
#include "manifest/manifest_writer.h"
#include "render_3d/render_chip.h"

namespace pelgrin {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitRenderFailed = 3;

// next_steps depends on the outcome. A failed render points at the error file and a retry. A good
// render lists follow-up commands only when the chip was located again for the manifest, and gives
// an empty array otherwise.
Json once_hints(const ChipJobResult& result, bool located_again) {
    const std::string& mpn = result.mpn;
    Json next_steps = Json::array();
    if (!result.ok) {
        next_steps.push_back("Inspect failures: cat library/" + mpn + "/.thumb-errors.json");
        next_steps.push_back("Retry the render: pelgrin rerender " + mpn + " --kind 3d");
    } else if (located_again) {
        next_steps.push_back("Manifest written: cat library/" + mpn + "/" + mpn + "-thumbs.json");
        next_steps.push_back("Open the 3D in interactive mode: norv-prism view library/" + mpn +
                             "/" + mpn + ".step");
        next_steps.push_back("Open the chip icons as VS Code tabs: norv-vscode open library/" +
                             mpn + "/" + mpn + "-3d-iso.png && norv-vscode open library/" + mpn +
                             "/" + mpn + "-3d-iso-icon.png");
    }
    // The tests compare these fixed texts verbatim, so any edit here must be repeated there.
    return Json{
        {"atmosphere",
         "Themed SVGs bake in the dark canvas + 2.54 mm PCB grid + faint teal radial glow. If your "
         "container already provides those (e.g. PinScope), don't double them."},
        {"next_steps", std::move(next_steps)},
        {"palette",
         "All thumbnails use the canonical Norv palette in manifest.palette — match your "
         "surrounding UI to canvas_bg #0d1117 and accent_teal #00b8b0 to avoid clashing."},
        {"purpose",
         "These thumbnails are sized for card / index / tooltip surfaces. For full-fidelity "
         "inspection, see manifest.thumbnails.<kind>.full_fidelity.tool / .command."},
        {"sizes",
         "3D PNGs come in sm (160×120), md (320×240, no suffix — back-compat), lg (800×600). SVGs "
         "scale infinitely; one file each."},
    };
}

}  // namespace

std::string once_summary_line(const ChipJobResult& result, const Json& manifest) {
    Json errors = Json::array();
    // Each (kind, message) pair becomes a two-element array, e.g. [["3d","no .step in chip dir"]].
    for (const auto& [kind, message] : result.errors)
        errors.push_back(Json::array({kind, message}));
    Json summary = Json::object();
    // The 3d and ok fields both carry result.ok, and a null manifest is written as null.
    summary["3d"] = result.ok;
    summary["_hints"] = once_hints(result, !manifest.is_null());
    summary["errors"] = std::move(errors);
    summary["manifest"] = manifest;
    summary["mpn"] = result.mpn;
    summary["ok"] = result.ok;
    // The trailing newline is part of the returned text, so callers write it unchanged.
    return json_write(summary) + "\n";
}

int run_once(const std::string& mpn) {
    return run_once(mpn, render_chip_3d);
}
int run_scan() {
    return run_scan(render_chip_3d);
}
int run_rerender(const std::string& mpn, const std::string& kind) {
    return run_rerender(mpn, kind, render_chip_3d);
}

int run_once(const std::string& mpn, const RenderChip3d& render) {
    // A failed job, as for a chip missing from the library, gives exit 1 with a hint. A render
    // failure inside a job that ran gives 3 instead.
    Result<ChipJobResult> job = run_chip_job(mpn, render);
    if (!job) {
        print_error("once failed for " + mpn + ": " + job.error().message);
        print_hint("Run `pelgrin status <MPN>` to inspect the chip dir.");
        return kExitFailure;
    }
    const std::string cyan_mpn = std::string(ansi::cyan) + mpn + std::string(ansi::reset);
    if (job->ok) {
        print_ok(cyan_mpn +
                 " — 3D orientations + transparent icons rendered, .thumb-pending cleared");
    } else {
        print_warn(cyan_mpn + " — 3D render FAILED. See .thumb-errors.json");
    }
    Json manifest = nullptr;
    // The chip is located again after the job, so the manifest reflects what the job left on disk.
    // If that lookup fails, the summary carries a null manifest and, after a good render, no next
    // steps.
    if (Result<ChipSources> again = locate_chip(mpn)) {
        manifest = manifest_sorted_json(build_manifest(*again));
    }
    write_stdout(once_summary_line(*job, manifest));
    return job->ok ? 0 : kExitRenderFailed;
}

int run_scan(const RenderChip3d& render) {
    Result<std::vector<std::string>> names = list_chip_names();
    if (!names) {
        print_error("scan failed: " + names.error().message);
        return kExitFailure;
    }
    // list_chip_names returns names sorted, so pending chips are processed in byte order.
    const fs::path root = library_root();
    std::size_t count = 0;
    for (const std::string& name : *names) {
        // exists_follow accepts any kind of entry as the marker, a directory included.
        if (!exists_follow(root / name / kPendingMarker)) continue;
        // A chip is counted before its job runs, so chips whose job or render fails still count as
        // processed.
        ++count;
        // A job that cannot finish is skipped silently; its render lines said what happened.
        (void)run_chip_job(name, render);
    }
    if (count == 0) {
        print_ok("no chips with .thumb-pending markers — nothing to do");
    } else {
        print_ok("processed " + std::to_string(count) + " pending chip(s)");
    }
    // Scan returns 0 even when jobs or renders fail; only an unreadable library gives 1.
    return 0;
}

int run_rerender(const std::string& mpn, const std::string& kind, const RenderChip3d& render) {
    // The chip is checked before the kind, so an unknown chip reports that error whatever --kind
    // says.
    Result<ChipSources> chip = locate_chip(mpn);
    if (!chip) {
        print_error(chip.error().message);
        return kExitFailure;
    }
    // The comparison is exact and case-sensitive, so ALL is rejected.
    if (kind != "all" && kind != "3d") {
        print_error("unknown --kind `" + kind +
                    "`; pelgrin renders chip icons, so the only kind is `3d` (or `all`)");
        return kExitFailure;
    }
    Status rendered = render(*chip);
    if (!rendered) {
        print_error("3d failed: " + rendered.error().message);
    } else {
        print_ok(render_ok_line(*chip));
    }
    // The manifest is rewritten whether or not the render succeeded.
    write_and_report_manifest(*chip);
    return rendered ? 0 : kExitRenderFailed;
}

}  // namespace pelgrin
