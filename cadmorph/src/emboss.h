#pragma once
// The chip's name lasered onto its package: the MPN as thin 3D text on the top face of the body,
// in a light mark colour, written as a coloured STEP model and rendered isometric.

#include <gp_Trsf.hxx>
#include <string>
#include <string_view>

#include "model.h"
#include "render.h"

namespace cadmorph {

inline constexpr Rgb kLaserMarkColor{225 / 255.0f, 228 / 255.0f, 232 / 255.0f};

struct EmbossRequest {
    std::string name;
    double rot_deg = 0;  // the name's turn about the vertical axis
    int width = 320;     // of the isometric render
    int height = 240;
};

struct Embossed {
    std::string step;        // the model plus the text, coloured, in the model's own coordinates
    std::string png;         // isometric render in the pose
    double text_height = 0;  // how far the text stands above the face, millimetres
};

// "Top" is the top in pose `rotation`: the text goes on the face that looks up in that pose,
// and the STEP keeps the model's coordinates (the text turned back with it), so the file
// renders like its siblings. `mesh` is the model's tessellation. Fails with a message meant for
// a 400 answer on a bad name (see check_name).
Result<Embossed> emboss_name(const Model& model, const Mesh& mesh, const gp_Trsf& rotation,
                             const EmbossRequest& request);

}  // namespace cadmorph
