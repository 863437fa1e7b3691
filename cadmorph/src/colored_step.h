#pragma once
// Writing a shape as a STEP file whose solids or faces carry XCAF surface colours, so that the
// colours survive into any reader that honours STEP styles.

#include <TopoDS_Shape.hxx>
#include <filesystem>
#include <string>
#include <vector>

#include "model.h"

namespace cadmorph {

struct ColoredPart {
    TopoDS_Shape shape;  // a sub-shape (solid or face) of the written shape
    Rgb color;
};

// The STEP text of `shape` as one product, each part's sub-shape styled with its colour.
Result<std::string> colored_step_bytes(const TopoDS_Shape& shape,
                                       const std::vector<ColoredPart>& parts);

Result<void> write_colored_step(const std::filesystem::path& path, const TopoDS_Shape& shape,
                                const std::vector<ColoredPart>& parts);

}  // namespace cadmorph
