#pragma once
// Where and how big a chip's name goes: on the top face of the package body, in the pose the
// chip is shown in. Shared by the embossed model and the named top outline so that both agree.

#include <TopoDS_Shape.hxx>
#include <string>
#include <string_view>

#include "model.h"

namespace cadmorph {

// The top face of the body (the largest solid, else the whole shape), in the posed frame.
struct BodyTop {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // extent seen from above
    double z = 0;                           // height of the top face
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

// `posed`: the model's shape with its orientation already applied.
Result<BodyTop> find_body_top(const TopoDS_Shape& posed);

inline constexpr std::string_view kNameFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::size_t kMaxNameLength = 64;  // characters

// The name's em size and its advance width at that size, chosen so that the name, turned by
// `rot_deg` about the face centre, fits the top face with a margin.
struct NameLayout {
    double em = 0;
    double advance = 0;     // width of the set text along its baseline
    double cap_height = 0;  // height of capitals above the baseline
};

// Fails (a message meant for a 400 answer) on an empty name, one over 64 characters, invalid
// UTF-8, a control character or a character the font lacks.
Result<void> check_name(std::string_view name);

// Checks the name as check_name does, then fits it to the face.
Result<NameLayout> layout_name(std::string_view name, const BodyTop& top, double rot_deg);

// Decodes UTF-8 strictly; none on malformed input.
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace cadmorph
