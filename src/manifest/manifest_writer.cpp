/*
 * Turns a Manifest into JSON and writes it as "{mpn}-thumbs.json" in the chip directory. The
 * templates build the same members for either JSON type: OrderedJson keeps members in insertion
 * order for the published file, and Json sorts them. serialize_manifest pretty-prints the ordered
 * form. write_manifest builds the manifest for the given instant, serializes it and writes it,
 * returning either the path or the write error.
 */
#include "manifest/manifest_writer.h"

#include "base/files.h"

namespace pelgrin {

namespace {

template <typename J>
J full_fidelity_json(const FullFidelity& f) {
    J out = J::object();
    out["tool"] = f.tool;
    out["command"] = f.command;
    out["description"] = f.description;
    return out;
}

template <typename J>
J vector_json(const std::optional<VectorThumbnail>& v) {
    // An absent thumbnail becomes JSON null on its key instead of a missing key, so readers always
    // find all three thumbnail names.
    if (!v) return nullptr;
    J out = J::object();
    out["format"] = v->format;
    out["path"] = v->path;
    out["sizeBytes"] = v->size_bytes;
    out["fullFidelity"] = full_fidelity_json<J>(v->full_fidelity);
    return out;
}

template <typename J>
J sized_json(const std::optional<SizedImage>& s) {
    if (!s) return nullptr;
    J out = J::object();
    out["path"] = s->path;
    out["width"] = s->width;
    out["height"] = s->height;
    out["sizeBytes"] = s->size_bytes;
    return out;
}

template <typename J>
J size_set_json(const SizeSet& set) {
    J out = J::object();
    out["sm"] = sized_json<J>(set.sm);
    out["md"] = sized_json<J>(set.md);
    out["lg"] = sized_json<J>(set.lg);
    return out;
}

template <typename J>
J box_json(const std::optional<BoundingBox>& box) {
    if (!box) return nullptr;
    J out = J::array();
    // Each [min, max] pair becomes a two-element array, giving an array of three arrays in x, y, z
    // order.
    for (const auto& pair : *box) out.push_back(J::array({pair[0], pair[1]}));
    return out;
}

template <typename J>
J three_d_json(const std::optional<ThreeDThumbnail>& t) {
    if (!t) return nullptr;
    J out = J::object();
    out["format"] = t->format;
    out["pose"] = t->pose;
    out["iso"] = size_set_json<J>(t->iso);
    J orientations = J::object();
    // Orientations are written as an object keyed by each entry's key. In the ordered form they
    // keep the vector's order; in the sorted form they are reordered by key.
    for (const OrientationEntry& e : t->orientations) {
        J entry = J::object();
        entry["label"] = e.label;
        entry["rotation"] = e.rotation;
        entry["sizes"] = size_set_json<J>(e.sizes);
        // A duplicate key would overwrite the earlier entry here, keeping the position where that
        // key was first inserted.
        orientations[e.key] = std::move(entry);
    }
    out["orientations"] = std::move(orientations);
    out["bboxMm"] = box_json<J>(t->bbox_mm);
    out["bboxMils"] = box_json<J>(t->bbox_mils);
    out["fullFidelity"] = full_fidelity_json<J>(t->full_fidelity);
    return out;
}

template <typename J>
J document_json(const Manifest& m) {
    J out = J::object();
    out["mpn"] = m.mpn;
    out["generatedBy"] = m.generated_by;
    out["generatedByVersion"] = m.generated_by_version;
    out["generatedAtIso"] = m.generated_at_iso;
    J palette = J::object();
    // Palette names and values are copied into std::string before being used as key and value.
    for (const PaletteColour& c : m.palette) palette[std::string(c.name)] = std::string(c.value);
    out["palette"] = std::move(palette);
    J thumbnails = J::object();
    thumbnails["symbol"] = vector_json<J>(m.thumbnails.symbol);
    thumbnails["footprint"] = vector_json<J>(m.thumbnails.footprint);
    thumbnails["threeD"] = three_d_json<J>(m.thumbnails.three_d);
    out["thumbnails"] = std::move(thumbnails);
    out["hints"] = m.hints;
    return out;
}

}  // namespace

OrderedJson manifest_json(const Manifest& manifest) {
    return document_json<OrderedJson>(manifest);
}

// Has the same content as manifest_json. It compares equal to the pretty file parsed back into
// Json, as the writer tests check.
Json manifest_sorted_json(const Manifest& manifest) {
    return document_json<Json>(manifest);
}

std::string serialize_manifest(const Manifest& manifest) {
    return json_write(manifest_json(manifest), JsonLayout::pretty);
}

std::filesystem::path manifest_path(const ChipSources& chip) {
    return chip.dir / (chip.mpn + "-thumbs.json");
}

Result<std::filesystem::path> write_manifest(const ChipSources& chip) {
    return write_manifest(chip, ManifestClock::now());
}

Result<std::filesystem::path> write_manifest(const ChipSources& chip,
                                             ManifestClock::time_point now) {
    std::string bytes = serialize_manifest(build_manifest(chip, now));
    std::filesystem::path path = manifest_path(chip);
    // A failed write is returned with its error unchanged, so the message is whatever write_file
    // reports. No file path is added.
    if (auto written = write_file(path, bytes); !written) return fail(std::move(written.error()));
    return path;
}

}  // namespace pelgrin
