#pragma once
// Vector outlines: hidden-line-removed orthographic views of a model as SVG drawings in
// millimetres, dark strokes on no background, for a light tile.

#include <gp_Trsf.hxx>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model.h"

namespace cadmorph {

inline constexpr std::string_view kOutlineStroke = "#0d1117";

// Above this many faces the views are computed on the tessellation: exact hidden-line removal
// grows too slowly with face count for big modules.
inline constexpr int kExactHlrMaxFaces = 1500;

struct OutlineRequest {
    std::optional<std::string> name;  // drawn on the top view when set
    std::string suffix;               // appended to every key when a name is set
    double rot_deg = 0;               // the name's turn about the vertical axis
};

// Views "top", "front", "side" and "iso" of the model in pose `rotation` (keys carry the
// suffix when a name is given). Fails on a bad name or a model with nothing to draw.
Result<std::map<std::string, std::string>> make_outlines(const Model& model,
                                                         const gp_Trsf& rotation,
                                                         const OutlineRequest& request);

}  // namespace cadmorph
