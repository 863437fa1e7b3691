/*
 * Builds the manifest value from what a chip directory holds at this moment. The symbol and
 * footprint SVGs become vector entries only when those files exist. Every orientation gets the PNG
 * sizes found on disk, and any single image brings in the whole 3D section: the iso alias, an
 * optional bounding box from the features file in millimetres and mils, and the full-fidelity
 * hand-off. Hints follow the sources the chip record holds, and the timestamp comes from the given
 * clock value.
 */
#include "manifest/manifest.h"

#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/json_write.h"
#include "base/text.h"

namespace pelgrin {

namespace {

// Fixed text; it is dropped along with the entry when the symbol SVG is absent.
FullFidelity symbol_hand_off() {
    return {
        "glyph-forge (PinScope)",
        "POST http://127.0.0.1:8781/sym/create with this chip's pin metadata, then open "
        "<MPN>-viewer.html. Or for an existing .kicad_sym, run the vintra generateBrandedViewer "
        "pipeline (vintra/glyph-forge/lib/viewer-gen.js).",
        "Opens the symbol in the PinScope viewer with pin hover tooltips, group highlights, "
        "click-to-pin sticky info, a datasheet link and zoom/fit controls.",
    };
}

FullFidelity footprint_hand_off() {
    return {
        "PadScope (vintra/viewer/kicad-footprint-viewer.js)",
        "Run generateFootprintViewer(<MPN>.kicad_mod) to produce <MPN>-padscope.html — wraps the "
        "SVG with toolbar, layer toggle, measure tool, pad tooltips, solder-blob preview.",
        "Opens the footprint in the PadScope viewer with pad hover tooltips showing signal and "
        "dimensions, a layer toggle (silk / fab / courtyard / solder), a measure tool and a "
        "solder-blob jet-placement preview.",
    };
}

// The command names the STEP file by the MPN, relative to the library.
FullFidelity three_d_hand_off(const std::string& mpn) {
    return {
        "norv-prism",
        "norv-prism view library/" + mpn + "/" + mpn + ".step",
        "Opens the STEP model in the interactive norv-prism viewer with a components browser, a "
        "smart-pick measure tool (mm + mils + angle), hover-inspect and geometry-based "
        "pin/contact detection (LGA, BGA, QFN, SOIC, through-hole), backed by the 3D conversion "
        "service's own OCCT pipeline.",
    };
}

std::string file_name_text(const fs::path& path) {
    // Only the file name, not its directory, goes into the manifest.
    return utf8_lossy(path.filename().string());
}

std::optional<VectorThumbnail> vector_thumbnail(const fs::path& path, FullFidelity hand_off) {
    // A missing file gives a null entry; a size that cannot be read becomes 0.
    if (!exists_follow(path)) return std::nullopt;
    return VectorThumbnail{"svg", file_name_text(path), file_size_follow(path).value_or(0),
                           std::move(hand_off)};
}

std::optional<SizedImage> sized_image(const ChipSources& chip, Orientation o, SizePreset size) {
    fs::path path = iso_png_path(chip, o, size);
    if (!exists_follow(path)) return std::nullopt;
    // Width and height come from the preset table, not from the image; md always reads 320 by 240.
    const SizeInfo& s = info(size);
    return SizedImage{file_name_text(path), s.width, s.height, file_size_follow(path).value_or(0)};
}

// Civil date from days since 1970-01-01 (proleptic Gregorian, March-based eras).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 so that each year starts in March, leaving the leap day at the end. For
    // 1970-01-01, z becomes 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    // Rounds toward negative infinity so days before era 0 fall into the previous 400-year era of
    // 146097 days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11).
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February count from the next civil year, since the shifted year started the
    // March before.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::vector<std::string> manifest_hints(const ChipSources& chip) {
    const std::string& mpn = chip.mpn;
    std::vector<std::string> hints = {
        "These thumbnails are sized for index / card / tooltip views. When the user clicks on one "
        "to see the full version, hand off to the matching full-fidelity tool listed in "
        "`thumbnails.<kind>.full_fidelity`.",
        "Vector thumbnails (symbol, footprint) scale infinitely — render at any size with no "
        "quality loss. The 3D PNG comes in three preset sizes (sm/md/lg); pick by the consuming "
        "UI's container width.",
        "All thumbnails share the canonical Norv dark palette declared in `palette` — match your "
        "surrounding UI to it (e.g. card bg `palette.canvas_bg`, accent links "
        "`palette.accent_teal_bright`) so thumbnails don't visually clash.",
        "The dark canvas + 2.54 mm PCB grid + faint teal radial glow are baked into the SVGs (so "
        "they look correct standalone). If your container already provides those (e.g. "
        "PinScope), don't double up.",
    };
    // The viewer hints follow the sources the library holds, not the images rendered from them.
    if (chip.step) {
        hints.push_back("For 3D inspection: `norv-prism view library/" + mpn + "/" + mpn +
                        ".step` opens the source STEP in an interactive viewer with measure tool + "
                        "components browser.");
    }
    if (chip.sym) {
        hints.push_back(
            "For the interactive symbol with pin tooltips and group highlights, point a PinScope "
            "at library/" +
            mpn + "/" + mpn + ".kicad_sym.");
    }
    if (chip.mod) {
        hints.push_back(
            "For the PadScope footprint viewer (measure, pad tooltips, solder-blob jet preview), "
            "point at library/" +
            mpn + "/" + mpn + ".kicad_mod.");
    }
    hints.push_back(
        "If a thumbnail entry is `null` in this manifest, the source file (.kicad_sym / .kicad_mod "
        "/ .step) wasn't present in the chip dir at render time. ferrow should populate it.");
    return hints;
}

}  // namespace

std::string iso_utc_timestamp(ManifestClock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // Negative durations clamp to the epoch, so the divisions below only ever see non-negative
    // seconds.
    if (since_epoch < ManifestClock::duration::zero()) return "1970-01-01T00:00:00Z";
    const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // For example, 90061 seconds is day 1 with 3661 seconds left, which prints
    // "1970-01-02T01:01:01Z".
    const std::int64_t days = secs / 86400;
    const std::int64_t of_day = secs % 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    // snprintf bounds the write to the buffer; the formatted stamp is 20 characters for four-digit
    // years.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), month, day, static_cast<long long>(of_day / 3600),
                  static_cast<long long>(of_day % 3600 / 60), static_cast<long long>(of_day % 60));
    return buf;
}

std::optional<BoundingBox> bounding_box_from_features(std::string_view text) {
    std::optional<Json> doc = json_parse(text);
    // Any parse failure or wrong shape gives no box at all, never a partial one.
    if (!doc || !doc->is_object()) return std::nullopt;
    auto box = doc->find("bbox_mm");
    if (box == doc->end() || !box->is_object()) return std::nullopt;
    BoundingBox out{};
    const char* axes[3] = {"x", "y", "z"};
    for (size_t i = 0; i < 3; ++i) {
        auto axis = box->find(axes[i]);
        // Elements past the first two are ignored; fewer than two rejects the whole box.
        if (axis == box->end() || !axis->is_array() || axis->size() < 2) return std::nullopt;
        for (size_t j = 0; j < 2; ++j) {
            const Json& v = (*axis)[j];
            if (!v.is_number()) return std::nullopt;
            out[i][j] = v.get<double>();
        }
    }
    return out;
}

double mm_to_mils(double mm) {
    // Rounds to hundredths: 1 mm is 3937.00787 mils, times 100 is 393700.787, which rounds to
    // 393701 and gives 3937.01.
    return std::round(mm * 39.3700787 * 100.0) / 100.0;
}

Manifest build_manifest(const ChipSources& chip) {
    return build_manifest(chip, ManifestClock::now());
}

Manifest build_manifest(const ChipSources& chip, ManifestClock::time_point now) {
    Manifest m;
    m.generated_at_iso = iso_utc_timestamp(now);
    m.mpn = chip.mpn;
    m.generated_by = "pelgrin";
    m.generated_by_version = "0.6.0";

    m.thumbnails.symbol = vector_thumbnail(symbol_svg_path(chip), symbol_hand_off());
    m.thumbnails.footprint = vector_thumbnail(footprint_svg_path(chip), footprint_hand_off());

    ThreeDThumbnail three_d;
    bool any_image = false;
    // Entry i of the manifest mirrors kOrientations[i], so the two keep the same order.
    for (size_t i = 0; i < kOrientations.size(); ++i) {
        const OrientationInfo& o = kOrientations[i];
        OrientationEntry& entry = three_d.orientations[i];
        entry.key = std::string(o.service_name);
        entry.label = std::string(o.label);
        entry.rotation = std::string(o.rotation);
        entry.sizes.sm = sized_image(chip, o.value, SizePreset::sm);
        entry.sizes.md = sized_image(chip, o.value, SizePreset::md);
        entry.sizes.lg = sized_image(chip, o.value, SizePreset::lg);
        // One image of any size in any orientation is enough to publish the 3D section.
        any_image = any_image || entry.sizes.sm || entry.sizes.md || entry.sizes.lg;
    }
    // Without images the 3D entry stays null, even when the chip has a STEP source.
    if (any_image) {
        three_d.format = "png";
        three_d.pose = "iso";
        // The first orientation's sizes are repeated under iso.
        three_d.iso = three_d.orientations[0].sizes;
        // A missing features file, or one without a usable box, leaves both boxes null.
        if (auto text = read_file(chip.dir / (chip.mpn + "-features.json"))) {
            three_d.bbox_mm = bounding_box_from_features(*text);
        }
        // The mils box exists only when the millimetre box does, converted value by value.
        if (three_d.bbox_mm) {
            BoundingBox mils{};
            for (size_t i = 0; i < 3; ++i) {
                for (size_t j = 0; j < 2; ++j) mils[i][j] = mm_to_mils((*three_d.bbox_mm)[i][j]);
            }
            three_d.bbox_mils = mils;
        }
        three_d.full_fidelity = three_d_hand_off(chip.mpn);
        m.thumbnails.three_d = std::move(three_d);
    }

    // Hints depend on which sources the chip record holds, not on which images were rendered.
    m.hints = manifest_hints(chip);
    return m;
}

}  // namespace pelgrin
