#pragma once
// The loaded STEP model that every cadmorph command works on: the located B-rep faces with the
// colour each one resolves to, and the exact bounding box. Outlines, emboss and the renderer all
// start from `Model` (load it with load_step_file / load_step_bytes, turn it with
// orientation_rotation).

#include <Bnd_Box.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <expected>
#include <filesystem>
#include <gp_Trsf.hxx>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cadmorph {

template <class T>
using Result = std::expected<T, std::string>;

struct Rgb {
    float r = 0, g = 0, b = 0;  // 0..1, sRGB as stored in the STEP file
    bool operator==(const Rgb&) const = default;
};

struct ColoredFace {
    TopoDS_Face face;          // located in model coordinates
    std::optional<Rgb> color;  // none: the file gives this face no colour
};

struct Model {
    TopoDS_Shape shape;              // compound of every located solid or shell
    std::vector<ColoredFace> faces;  // every face of `shape`, once per placed instance
    Bnd_Box bbox;                    // exact, from the geometry rather than a tessellation
    int solid_count = 0;
    std::vector<Rgb> colors;  // distinct colours the faces use, in order of first use
};

Result<Model> load_step_file(const std::filesystem::path& path);
Result<Model> load_step_bytes(std::string_view bytes);

// Rotation of a service orientation name (asIs, zDown, yUp, yDown, xUp, xDown); none when unknown.
std::optional<gp_Trsf> orientation_rotation(std::string_view name);
// The six service names in their fixed order.
const std::vector<std::string>& orientation_names();

}  // namespace cadmorph
