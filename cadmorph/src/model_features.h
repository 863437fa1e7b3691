#pragma once
// The features document: exact bounding box and a few cheap facts about a model.

#include <nlohmann/json.hpp>

#include "model.h"

namespace cadmorph {

struct Mesh;

// {"bbox_mm": {"x": [min, max], "y": [...], "z": [...]}, "solids", "faces", "triangles",
//  "edges", "colors": ["#rrggbb", ...]}
nlohmann::ordered_json features_json(const Model& model, const Mesh& mesh);

}  // namespace cadmorph
