/*
 * Renders a chip's six poses in table order through the service as md-size isometric PNGs, keys
 * each into a transparent icon, and then makes the features file and the variants. A failing pose
 * does not stop the others; only the first error is kept and returned at the end.
 */
#include "render_3d/render_chip.h"

#include "render_3d/converter.h"
#include "render_3d/service_client.h"
#include "render_3d/transparent_icon.h"
#include "render_3d/variants.h"

namespace pelgrin {

Status render_chip_3d(const ChipSources& chip) {
    if (!chip.step) return fail("no .step in " + chip.dir.string());
    const fs::path& step = *chip.step;
    const SizeInfo& md = info(SizePreset::md);

    std::optional<Error> first;
    for (const OrientationInfo& o : kOrientations) {
        const std::string axis(o.service_name);
        fs::path png = iso_png_path(chip, o.value, SizePreset::md);
        // A failed render leaves no PNG to key, so that pose skips straight to the next.
        if (auto s = render_iso_png(step, png, axis, md.width, md.height, chip.mpn); !s) {
            if (!first) {
                first = Error("cadmorph service render failed for " + chip.mpn + " (" + axis +
                              "): " + s.error().message);
            }
            continue;
        }
        if (auto s = key_transparent_icon(png, icon_png_path(chip, o.value)); !s && !first) {
            first = Error("transparent icon keying failed for " + chip.mpn + " (" + axis +
                          "): " + s.error().message);
        }
    }
    // Both still run after any failure, and their outcomes never reach the returned status.
    ensure_features_file(step, chip);
    (void)render_variants(chip, step);
    if (first) return fail(std::move(*first));
    return {};
}

}  // namespace pelgrin
