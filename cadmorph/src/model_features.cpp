/*
 * Builds the JSON features document from a loaded model and its mesh: the bounding box, the size,
 * several counts, and the distinct colours written as hex.
 */
#include "model_features.h"

#include <cmath>
#include <cstdio>

#include "render.h"

namespace cadmorph {

namespace {
std::string hex_color(const Rgb& c) {
    auto byte = [](float v) {
        // Each channel is clamped to 0..1, scaled and rounded, so 0.5 becomes 128 and writes "80",
        // while 1.2 writes "ff".
        return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return buf;
}
}  // namespace

nlohmann::ordered_json features_json(const Model& model, const Mesh& mesh) {
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    // A void box leaves every bound at zero, so the size comes out as [0, 0, 0] and nothing is
    // read from an empty box.
    if (!model.bbox.IsVoid()) model.bbox.Get(x0, y0, z0, x1, y1, z1);
    nlohmann::ordered_json doc;
    doc["bbox_mm"] = {{"x", {x0, x1}}, {"y", {y0, y1}}, {"z", {z0, z1}}};
    doc["size_mm"] = {x1 - x0, y1 - y0, z1 - z0};
    doc["solids"] = model.solid_count;
    doc["faces"] = model.faces.size();
    doc["triangles"] = mesh.triangles.size();
    doc["feature_edges"] = mesh.edge_starts.size();
    auto colors = nlohmann::ordered_json::array();
    for (const Rgb& c : model.colors) colors.push_back(hex_color(c));
    doc["colors"] = colors;
    return doc;
}

}  // namespace cadmorph
