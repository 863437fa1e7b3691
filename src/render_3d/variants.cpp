/*
 * Requests outline SVGs and name-embossed renders from the service for a chip's STEP model and
 * writes the results into the chip directory, each file named after the MPN. render_variants reads
 * the STEP, resolves the chosen orientation and requests the plain outlines. It then runs two
 * emboss passes at 180 and 270 degrees, and each successful pass is followed by an outline request
 * carrying the name and rotation. Finally it copies the chosen orientation's icon over the as-is
 * icon. Only a STEP read failure or a failed plain outline request is returned; the later steps'
 * failures are dropped.
 */
#include "render_3d/variants.h"

#include "base/files.h"
#include "render_3d/base64.h"
#include "render_3d/orientation.h"
#include "render_3d/service_client.h"
#include "render_3d/transparent_icon.h"

namespace pelgrin {

namespace {

// Outline keys become part of a file name: nothing that could leave the chip directory.
bool safe_outline_key(std::string_view key) {
    // Rejects empty keys, any '/', any NUL and any "..", because the key is spliced into a path
    // below.
    return !key.empty() && key.find('/') == std::string_view::npos &&
           key.find('\0') == std::string_view::npos && key.find("..") == std::string_view::npos;
}

fs::path chip_file(const ChipSources& chip, std::string_view name) {
    // The name is appended to the MPN, and the result goes inside chip.dir.
    return chip.dir / (chip.mpn + std::string(name));
}

}  // namespace

Status request_outlines(const ChipSources& chip, std::string_view step_bytes,
                        std::string_view up_axis, std::optional<std::string_view> name,
                        std::string_view suffix, std::uint32_t rotation) {
    std::string path = "/outline?upAxis=" + encode_query_value(up_axis);
    // The plain request carries only upAxis; name, suffix and rot are sent only when a name is
    // given.
    if (name) {
        path += "&name=" + encode_query_value(*name) + "&suffix=" + encode_query_value(suffix) +
                "&rot=" + std::to_string(rotation);
    }
    auto answer = run_service_job(path, step_bytes, "outline-" + chip.mpn + std::string(suffix));
    if (!answer) return fail(std::move(answer.error()));

    const Json& value = *answer;
    auto outlines = value.is_object() ? value.find("outlines") : value.end();
    if (!value.is_object() || outlines == value.end() || !outlines->is_object()) {
        return fail("/outline result had no outlines");
    }
    // Members are held sorted by the bytes of their keys.
    for (const auto& [key, svg] : outlines->items()) {
        // Entries that are not strings or have unusable keys are skipped silently. The first
        // failed write returns at once, leaving files already written in place.
        if (!svg.is_string() || !safe_outline_key(key)) continue;
        fs::path file = chip_file(chip, "-3d-outline-" + key + ".svg");
        if (auto s = write_file(file, svg.get_ref<const std::string&>()); !s) {
            return fail(std::move(s.error()).context("write " + file.string()));
        }
    }
    return {};
}

Status request_name_emboss(const ChipSources& chip, std::string_view step_bytes,
                           std::string_view up_axis, std::uint32_t rotation,
                           std::string_view suffix) {
    std::string path = "/name-emboss?upAxis=" + encode_query_value(up_axis) +
                       "&name=" + encode_query_value(chip.mpn) + "&rot=" + std::to_string(rotation);
    auto answer =
        run_service_job(path, step_bytes, "emboss-" + chip.mpn + "-" + std::string(suffix));
    if (!answer) return fail(std::move(answer.error()));
    const Json& value = *answer;
    // An answer that is not an object counts as success with nothing written.
    if (!value.is_object()) return {};

    const std::string sfx(suffix);
    // Both fields are optional. The STEP is written before the PNG, and a missing or non-string
    // field is simply skipped.
    if (auto it = value.find("named_step_b64"); it != value.end() && it->is_string()) {
        auto bytes = base64_decode(it->get_ref<const std::string&>());
        if (!bytes) return fail(std::move(bytes.error()).context("decode named_step_b64"));
        if (auto s = write_file(chip_file(chip, "-" + sfx + ".step"), *bytes); !s) return s;
    }
    // An empty PNG string is skipped as well. The icon's Status is discarded, so a keying failure
    // never fails the emboss request.
    if (auto it = value.find("named_iso_png_b64");
        it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        auto bytes = base64_decode(it->get_ref<const std::string&>());
        if (!bytes) return fail(std::move(bytes.error()).context("decode named_iso_png_b64"));
        fs::path png = chip_file(chip, "-3d-iso-" + sfx + ".png");
        if (auto s = write_file(png, *bytes); !s) return s;
        (void)key_transparent_icon(png, chip_file(chip, "-3d-iso-" + sfx + "-icon.png"));
    }
    return {};
}

Status render_variants(const ChipSources& chip, const fs::path& step_path) {
    auto step = read_file(step_path);
    if (!step) return fail(std::move(step.error()).context("read " + step_path.string()));

    const Orientation chosen = resolve_chosen_orientation(chip.dir);
    const std::string_view up_axis = info(chosen).service_name;

    if (auto s = request_outlines(chip, *step, up_axis, std::nullopt, "", 0); !s) return s;

    struct Emboss {
        std::uint32_t rotation;
        const char* suffix;
        const char* outline_suffix;
    };
    // Each pass embosses first, with the MPN as the name. Its outline request runs only if the
    // emboss succeeded, uses the same rotation and has its result ignored.
    for (const Emboss& e : {Emboss{180, "named", "-named"}, Emboss{270, "named90", "-named90"}}) {
        if (request_name_emboss(chip, *step, up_axis, e.rotation, e.suffix)) {
            (void)request_outlines(chip, *step, up_axis, chip.mpn, e.outline_suffix, e.rotation);
        }
    }

    // When the chosen orientation is not asIs, its icon, if present, overwrites the asIs icon.
    // Copy and permission errors land in ec and are not reported.
    if (chosen != Orientation::asIs) {
        fs::path from = icon_png_path(chip, chosen);
        if (is_regular_file_follow(from)) {
            fs::path to = icon_png_path(chip, Orientation::asIs);
            std::error_code ec;
            if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
                fs::permissions(to, fs::status(from, ec).permissions(), ec);
            }
        }
    }
    return {};
}

}  // namespace pelgrin
