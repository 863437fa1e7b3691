/*
 * Runs the job for one chip. It locates the chip, renders its 3D set through the given callable,
 * then settles the two markers in the chip directory by the outcome, then rewrites the manifest.
 * Each step prints one OK or WARN line. A located chip always reaches the manifest step unless the
 * pending marker cannot be removed. A failed lookup returns before anything is rendered or
 * printed.
 */
#include "library/chip_job.h"

#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json_write.h"
#include "cli/console.h"
#include "manifest/manifest_writer.h"
#include "render_3d/render_chip.h"

namespace pelgrin {

std::string errors_file_text(const std::vector<std::pair<std::string, std::string>>& errors) {
    Json doc = Json::object();
    // Assigning by kind overwrites, so a repeated kind keeps its last message; the object orders
    // its keys by bytes, as the test expects.
    for (const auto& [kind, message] : errors) doc[kind] = message;
    return json_write(doc, JsonLayout::pretty);
}

std::string render_ok_line(const ChipSources& chip) {
    // The medium preset has an empty suffix and asIs adds no orientation part, so for "U1" this
    // names "U1-3d-iso.png" in the chip directory.
    return "3d   → " + iso_png_path(chip, Orientation::asIs, SizePreset::md).string();
}

void write_and_report_manifest(const ChipSources& chip) {
    // On success the result holds the path the manifest was written to; a failure only warns and
    // never stops the job.
    if (auto written = write_manifest(chip)) {
        print_ok("manifest → " + written->string());
    } else {
        print_warn("manifest write failed: " + written.error().message);
    }
}

Result<ChipJobResult> run_chip_job(std::string_view mpn) {
    // Uses the real renderer; tests pass their own callable to the other overload.
    return run_chip_job(mpn, render_chip_3d);
}

Result<ChipJobResult> run_chip_job(std::string_view mpn, const RenderChip3d& render) {
    Result<ChipSources> located = locate_chip(mpn);
    // Nothing has been rendered or printed yet, so an unknown chip leaves no trace.
    if (!located) return fail(std::move(located.error()));
    const ChipSources& chip = *located;

    ChipJobResult result;
    result.mpn = std::string(mpn);
    // A chip without a STEP source never reaches the renderer; either way an error is recorded
    // under the kind "3d".
    if (!chip.step) {
        result.errors.emplace_back("3d", "no .step in chip dir");
        print_warn("3d   skipped: no .step");
    } else if (Status rendered = render(chip); !rendered) {
        result.errors.emplace_back("3d", rendered.error().message);
        print_warn("3d   failed: " + rendered.error().message);
    } else {
        result.ok = true;
        print_ok(render_ok_line(chip));
    }

    const fs::path pending = chip.dir / kPendingMarker;
    const fs::path errors_file = chip.dir / kErrorsMarker;
    // On failure the pending marker is left as it is, so the chip stays pending until a good
    // render.
    if (result.ok) {
        // Removed as a file: a pending marker that is a directory stops the job here, so the
        // chip stays pending and the manifest is not rewritten.
        if (exists_follow(pending) && ::unlink(pending.c_str()) != 0) {
            return fail("rm " + pending.string() + ": " + os_error_text(errno));
        }
        ::unlink(errors_file.c_str());
    } else {
        (void)write_file(errors_file, errors_file_text(result.errors));
    }

    write_and_report_manifest(chip);
    return result;
}

}  // namespace pelgrin
