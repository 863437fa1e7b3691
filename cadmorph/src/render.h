#pragma once
// norv-cadmorph's own software renderer: a tessellated model drawn isometric, orthographic and
// shaded, with dark feature edges and supersampled anti-aliasing, on a uniform light background
// that pelgrin keys out into transparent icons.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace cadmorph {

using Vec3 = std::array<float, 3>;

// Triangles and feature edges in model coordinates, ready to draw in any pose.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // per vertex, smoothed within a face only
    std::vector<Rgb> colors;    // per vertex, the face's colour
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<Vec3> edge_points;           // feature edges as polylines...
    std::vector<std::uint32_t> edge_starts;  // ...each starting at this index of edge_points
};

// Tessellates the model (deflection relative to its size) and collects the feature edges:
// B-rep edges that are not seams and do not join two faces smoothly.
Mesh tessellate(const Model& model);

// Neutral grey for faces without a colour, and the background colour (rgb 238,240,243).
inline constexpr Rgb kDefaultColor{0.72f, 0.72f, 0.74f};
inline constexpr std::array<std::uint8_t, 3> kBackground{238, 240, 243};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row-major, 3 bytes a pixel
};

// Fraction of the limiting frame side that the model's projection fills.
inline constexpr float kFill = 0.92f;

Image render_iso(const Mesh& mesh, const gp_Trsf& rotation, int width, int height);

std::string encode_png(const Image& image);

}  // namespace cadmorph
