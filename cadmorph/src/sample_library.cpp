/*
 * Builds five parametric chip packages from OpenCASCADE solids, each with coloured parts, a pad
 * list and in one case a preferred up axis. It turns each chip into KiCad symbol and footprint
 * s-expressions and writes these, together with a coloured STEP file, into one directory per chip.
 * Each package function drives a Builder, which collects parts and pads and finally joins the
 * solids into one compound. kBuilders maps each MPN to its package function; both lookup functions
 * call the function afresh, so every call builds new shapes.
 */
#include "sample_library.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Compound.hxx>
#include <array>
#include <cstdio>
#include <fstream>
#include <gp_Ax2.hxx>
#include <utility>

namespace cadmorph {

namespace {

namespace fs = std::filesystem;

// Axis-aligned solid spanning two opposite corners.
TopoDS_Shape box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), gp_Pnt(x1, y1, z1)).Solid();
}

TopoDS_Shape disc(gp_Pnt centre, gp_Dir axis, double radius, double height) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(centre, axis), radius, height).Solid();
}

// A closed polygon extruded along `along`.
TopoDS_Shape prism(const std::vector<gp_Pnt>& points, gp_Vec along) {
    // Points become polygon vertices in order; Close joins the last back to the first, and
    // Standard_True asks for a planar face, so the points must lie in one plane.
    BRepBuilderAPI_MakePolygon polygon;
    for (const auto& p : points) polygon.Add(p);
    polygon.Close();
    BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
    return BRepPrimAPI_MakePrism(face.Face(), along).Shape();
}

// Side-view dimensions of one lead: distances are measured outward from the chip centre along X,
// heights up from the board.
struct GullWing {
    double inner;  // where the arm starts, inside the body
    double knee;   // outer distance of the bend
    double tip;    // outer distance of the foot's end
    double arm_z;  // top of the arm
    double thick;  // lead thickness
    double width;  // lead width
};

// A gull-wing lead leaving the body along X (side +1 or -1), centred at `y`.
TopoDS_Shape gull_wing_x(const GullWing& g, int side, double y) {
    const double t = g.thick;
    // Eight points in (outward distance, height) trace the lead's side view: the arm from inner to
    // knee + t between arm_z - t and arm_z, down the bend, then the foot from knee to tip between
    // 0 and t. With the SOIC-8 values the arm spans 1.85 to 2.65 at heights 0.65 to 0.85, and the
    // foot spans 2.45 to 3.0 at heights 0 to 0.2.
    const std::array<std::pair<double, double>, 8> profile = {{
        {g.inner, g.arm_z},
        {g.knee + t, g.arm_z},
        {g.knee + t, t},
        {g.tip, t},
        {g.tip, 0},
        {g.knee, 0},
        {g.knee, g.arm_z - t},
        {g.inner, g.arm_z - t},
    }};
    std::vector<gp_Pnt> points;
    // Multiplying by side mirrors the profile for side -1; it lies in the plane y - width/2 and is
    // extruded by width along +Y, so the lead is centred on y.
    for (auto [u, z] : profile) points.emplace_back(side * u, y - g.width / 2, z);
    return prism(points, gp_Vec(0, g.width, 0));
}

// Collects the parts and pads of one chip. finish moves the chip out, so the builder must not be
// used after finish.
class Builder {
  public:
    explicit Builder(std::string mpn, std::string package) {
        chip_.mpn = std::move(mpn);
        chip_.package = std::move(package);
    }
    void add(TopoDS_Shape solid, Rgb color) { chip_.parts.push_back({std::move(solid), color}); }
    void pad(std::string number, double x, double y, double w, double h, double drill = 0) {
        chip_.pads.push_back({std::move(number), x, y, w, h, drill});
    }
    void up_axis(std::string axis) { chip_.chosen_up_axis = std::move(axis); }
    SampleChip finish() {
        BRep_Builder b;
        TopoDS_Compound compound;
        b.MakeCompound(compound);
        // The compound holds the solids in the order they were added, while `parts` keeps each
        // solid paired with its colour.
        for (const auto& part : chip_.parts) b.Add(compound, part.shape);
        chip_.shape = compound;
        return std::move(chip_);
    }

  private:
    SampleChip chip_;
};

// Pins 1..n/2 down the left side, the rest up the right side, as KiCad numbers a dual row.
double dual_row_y(int index, int per_side, double pitch) {
    // Index 0 is the highest Y; with 4 per side and pitch 1.27 the indices give 1.905, 0.635,
    // -0.635 and -1.905.
    return (per_side - 1) * pitch / 2 - index * pitch;
}

SampleChip soic8() {
    Builder c("SAMPLE-SOIC8", "SOIC-8");
    c.add(box(-1.95, -2.45, 0.1, 1.95, 2.45, 1.55), kBodyColor);
    const GullWing g{1.85, 2.45, 3.0, 0.85, 0.2, 0.41};
    for (int i = 0; i < 4; ++i) {
        const double y = dual_row_y(i, 4, 1.27);
        c.add(gull_wing_x(g, -1, y), kLeadColor);
        c.pad(std::to_string(i + 1), -2.475, y, 1.95, 0.6);
    }
    for (int i = 0; i < 4; ++i) {
        // Negating reverses the order, so the right side runs upward: pin 5 at -1.905 and pin 8 at
        // +1.905.
        const double y = -dual_row_y(i, 4, 1.27);
        c.add(gull_wing_x(g, +1, y), kLeadColor);
        c.pad(std::to_string(i + 5), 2.475, y, 1.95, 0.6);
    }
    // Pin-1 mark: a flat disc on the top face (height 1.55) near the pin 1 corner.
    c.add(disc(gp_Pnt(-1.3, 1.8, 1.55), gp_Dir(0, 0, 1), 0.3, 0.02), kMarkColor);
    return c.finish();
}

SampleChip sot23() {
    Builder c("SAMPLE-SOT23", "SOT-23");
    c.add(box(-0.65, -1.45, 0.1, 0.65, 1.45, 1.1), kBodyColor);
    const GullWing g{0.55, 0.9, 1.2, 0.6, 0.15, 0.4};
    // Pins 1 and 2 on the left at ±0.95, pin 3 alone on the right at the centre line.
    c.add(gull_wing_x(g, -1, 0.95), kLeadColor);
    c.add(gull_wing_x(g, -1, -0.95), kLeadColor);
    c.add(gull_wing_x(g, +1, 0), kLeadColor);
    c.pad("1", -1.0, 0.95, 1.2, 0.6);
    c.pad("2", -1.0, -0.95, 1.2, 0.6);
    c.pad("3", 1.0, 0, 1.2, 0.6);
    c.add(disc(gp_Pnt(-0.3, 0.95, 1.1), gp_Dir(0, 0, 1), 0.15, 0.02), kMarkColor);
    return c.finish();
}

SampleChip qfn32() {
    Builder c("SAMPLE-QFN32", "QFN-32");
    // Half body size, lead pitch, lead length inward from the edge, lead width, and how far each
    // lead sticks out beyond the body.
    const double half = 2.5, pitch = 0.5, len = 0.4, w = 0.25, out = 0.03;
    c.add(box(-half, -half, 0, half, half, 0.9), kBodyColor);
    int number = 1;
    // Counter-clockwise from the top of the left side, seen from above.
    for (int side = 0; side < 4; ++side) {
        for (int i = 0; i < 8; ++i) {
            // Offsets along a side, symmetric about zero: i = 0 gives 1.75 and i = 7 gives -1.75.
            const double along = (3.5 - i) * pitch;
            double x = 0, y = 0;
            TopoDS_Shape lead;
            // Side 0 is the left edge running down, side 1 the bottom edge running right, side 2
            // the right edge running up and side 3 the top edge running left, which keeps the
            // numbering continuous around the package.
            switch (side) {
                case 0:
                    x = -half, y = along;
                    lead = box(-half - out, y - w / 2, -0.02, -half + len, y + w / 2, 0.2);
                    break;
                case 1:
                    x = -along, y = -half;
                    lead = box(x - w / 2, -half - out, -0.02, x + w / 2, -half + len, 0.2);
                    break;
                case 2:
                    x = half, y = -along;
                    lead = box(half - len, y - w / 2, -0.02, half + out, y + w / 2, 0.2);
                    break;
                default:
                    x = along, y = half;
                    lead = box(x - w / 2, half - len, -0.02, x + w / 2, half + out, 0.2);
                    break;
            }
            c.add(lead, kLeadColor);
            // The land reaches 0.1 beyond the package edge, as footprint generators make it.
            const bool left_or_right = side % 2 == 0;
            const double shift = 0.1;
            // Only the coordinate across the edge moves outward; for example a left pin at x =
            // -2.5 gets its pad at x = -2.6, and the pad's long side lies across the edge.
            const double px = left_or_right ? x + (x < 0 ? -shift : shift) : x;
            const double py = left_or_right ? y : y + (y < 0 ? -shift : shift);
            c.pad(std::to_string(number++), px, py, left_or_right ? 0.8 : 0.25,
                  left_or_right ? 0.25 : 0.8);
        }
    }
    // Thermal pad flush with the underside from -0.02 to 0, numbered 33 after the 32 perimeter
    // pads.
    c.add(box(-1.65, -1.65, -0.02, 1.65, 1.65, 0), kLeadColor);  // exposed pad
    c.pad("33", 0, 0, 3.3, 3.3);
    c.add(disc(gp_Pnt(-1.9, 1.9, 0.9), gp_Dir(0, 0, 1), 0.25, 0.02), kMarkColor);
    return c.finish();
}

SampleChip dip8() {
    Builder c("SAMPLE-DIP8", "DIP-8");
    c.add(box(-3.175, -4.635, 0.5, 3.175, 4.635, 3.8), kBodyColor);
    // One through-hole lead: a side-view plate extruded t along X, fused with a horizontal stub
    // that reaches the body.
    auto lead = [](int side, double y) {
        const double x = side * 3.81, t = 0.25;
        // Plate outline in (y, z): a 1.5-wide shoulder from height 0.5 to 1.8, tapering to a
        // 0.5-wide pin that runs down to -3 below the board.
        std::vector<gp_Pnt> outline = {
            {x - t / 2, y - 0.75, 1.8}, {x - t / 2, y + 0.75, 1.8}, {x - t / 2, y + 0.75, 0.5},
            {x - t / 2, y + 0.25, 0},   {x - t / 2, y + 0.25, -3},  {x - t / 2, y - 0.25, -3},
            {x - t / 2, y - 0.25, 0},   {x - t / 2, y - 0.75, 0.5},
        };
        TopoDS_Shape plate = prism(outline, gp_Vec(t, 0, 0));
        const double inner = side * 3.0;
        TopoDS_Shape stub =
            box(std::min(inner, x), y - 0.25, 1.55, std::max(inner, x), y + 0.25, 1.8);
        return BRepAlgoAPI_Fuse(plate, stub).Shape();
    };
    for (int i = 0; i < 4; ++i) {
        const double y = dual_row_y(i, 4, 2.54);
        c.add(lead(-1, y), kLeadColor);
        c.pad(std::to_string(i + 1), -3.81, y, 1.6, 1.6, 0.8);
    }
    for (int i = 0; i < 4; ++i) {
        const double y = -dual_row_y(i, 4, 2.54);
        c.add(lead(+1, y), kLeadColor);
        c.pad(std::to_string(i + 5), 3.81, y, 1.6, 1.6, 0.8);
    }
    c.add(disc(gp_Pnt(-2.2, 3.7, 3.8), gp_Dir(0, 0, 1), 0.4, 0.02), kMarkColor);
    return c.finish();
}

// Modelled standing, as makers ship it; info.json lays it on its back (front face up).
SampleChip to220() {
    Builder c("SAMPLE-TO220", "TO-220");
    c.add(box(-5, -2.25, 0, 5, 1.0, 9.2), kBodyColor);
    TopoDS_Shape tab = box(-5, 1.0, 0, 5, 2.3, 15.5);
    // The hole is a cylinder along +Y from y = 0.5, 2.5 long, so it passes through the whole tab
    // thickness from 1.0 to 2.3.
    tab = BRepAlgoAPI_Cut(tab, disc(gp_Pnt(0, 0.5, 12.7), gp_Dir(0, 1, 0), 1.85, 2.5)).Shape();
    c.add(tab, kLeadColor);
    for (int i = 0; i < 3; ++i) {
        // Three pins 2.54 apart at x = -2.54, 0 and 2.54, each a shoulder fused with a long pin
        // reaching 13 below the body.
        const double x = (i - 1) * 2.54;
        TopoDS_Shape shoulder = box(x - 0.7, -0.75, -2.5, x + 0.7, -0.25, 0.2);
        TopoDS_Shape pin = box(x - 0.45, -0.75, -13, x + 0.45, -0.25, -2.4);
        c.add(BRepAlgoAPI_Fuse(shoulder, pin).Shape(), kLeadColor);
        c.pad(std::to_string(i + 1), x, 0, 1.9, 1.9, 1.1);
    }
    // The mark sits on the front face at y = -2.25 and faces -Y, the side that faces up once the
    // part is laid on its back.
    c.add(disc(gp_Pnt(-3.6, -2.25, 7.6), gp_Dir(0, -1, 0), 0.5, 0.02), kMarkColor);
    c.up_axis("-y");
    return c.finish();
}

std::string num(double v) {
    char buf[32];
    // Four significant digits ("1.905", "10.16"), and negative zero is replaced so that negated
    // zero coordinates print as "0" rather than "-0".
    std::snprintf(buf, sizeof buf, "%.4g", v == 0 ? 0.0 : v);
    return buf;
}

Result<void> write_text(const fs::path& path, std::string_view text) {
    // Truncates any earlier content; the stream is checked after close so a failure while flushing
    // is also reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected("write " + path.string() + " failed");
    return {};
}

}  // namespace

namespace {

// Sorted by MPN; build_sample_chips returns chips in this order, and every lookup runs the builder
// again.
constexpr std::pair<std::string_view, SampleChip (*)()> kBuilders[] = {
    {"SAMPLE-DIP8", dip8},   {"SAMPLE-QFN32", qfn32}, {"SAMPLE-SOIC8", soic8},
    {"SAMPLE-SOT23", sot23}, {"SAMPLE-TO220", to220},
};

}  // namespace

std::vector<SampleChip> build_sample_chips() {
    std::vector<SampleChip> chips;
    for (const auto& [mpn, build] : kBuilders) chips.push_back(build());
    return chips;
}

std::optional<SampleChip> build_sample_chip(std::string_view mpn) {
    for (const auto& [name, build] : kBuilders) {
        // Exact, case-sensitive match on the MPN.
        if (name == mpn) return build();
    }
    return std::nullopt;
}

std::string sample_symbol_text(const SampleChip& chip) {
    const int n = static_cast<int>(chip.pads.size());
    // Left side takes the larger half when the pad count is odd. The box half-height leaves one
    // pitch of room: for 8 pads, left = 4 and half_h = 5 × 2.54 / 2 = 6.35.
    const int left = (n + 1) / 2;
    const double pitch = 2.54;
    const double half_h = (left + 1) * pitch / 2;
    const std::string& m = chip.mpn;
    const std::string font = "(effects (font (size 1.27 1.27)))";
    std::string s = "(kicad_symbol_lib (version 20211014) (generator norv_cadmorph)\n";
    s += "  (symbol \"" + m + "\" (in_bom yes) (on_board yes)\n";
    s += "    (property \"Reference\" \"U\" (id 0) (at 0 " + num(half_h + 1.27) + " 0) " + font +
         ")\n";
    s += "    (property \"Value\" \"" + m + "\" (id 1) (at 0 " + num(-half_h - 1.27) + " 0) " +
         font + ")\n";
    s += "    (property \"Footprint\" \"" + m + ":" + m + "\" (id 2) (at 0 0 0) " +
         "(effects (font (size 1.27 1.27)) hide))\n";
    s += "    (symbol \"" + m + "_0_1\"\n";
    s += "      (rectangle (start -7.62 " + num(half_h) + ") (end 7.62 " + num(-half_h) +
         ") (stroke (width 0.254) (type default)) (fill (type background))))\n";
    s += "    (symbol \"" + m + "_1_1\"\n";
    for (int i = 0; i < n; ++i) {
        const bool on_left = i < left;
        // Right-side pins are counted from the bottom, so numbering runs down the left and up the
        // right; for 8 pads, pins 1 to 4 sit at 3.81, 1.27, -1.27 and -3.81, and pin 5 sits at
        // -3.81 on the right.
        const int row = on_left ? i : n - 1 - i;
        const double y = half_h - pitch * (row + 1);
        const std::string& number = chip.pads[i].number;
        // Pins start 10.16 from the centre with length 2.54, so they end on the box edge at ±7.62;
        // right-side pins point left (angle 180).
        s += "      (pin passive line (at " + num(on_left ? -10.16 : 10.16) + " " + num(y) + " " +
             (on_left ? "0" : "180") + ") (length 2.54) (name \"P" + number + "\" " + font +
             ") (number \"" + number + "\" " + font + "))\n";
    }
    s += "    )\n  )\n)\n";
    return s;
}

std::string sample_footprint_text(const SampleChip& chip) {
    // Pad type is taken from the first pad only; a chip without pads counts as surface-mount.
    const bool through_hole = !chip.pads.empty() && chip.pads.front().drill > 0;
    std::string s =
        "(footprint \"" + chip.mpn + "\" (version 20211014) (generator norv_cadmorph)\n";
    s += "  (layer \"F.Cu\")\n";
    s += "  (descr \"" + chip.package + " sample package\")\n";
    s += std::string("  (attr ") + (through_hole ? "through_hole" : "smd") + ")\n";
    s += "  (fp_text reference \"REF**\" (at 0 -4) (layer \"F.SilkS\")\n"
         "    (effects (font (size 1 1) (thickness 0.15))))\n";
    s += "  (fp_text value \"" + chip.mpn +
         "\" (at 0 4) (layer \"F.Fab\")\n    (effects (font (size 1 1) (thickness 0.15))))\n";
    for (const auto& p : chip.pads) {
        // The first pad is found by address, so only pad 1 gets a square land on a through-hole
        // part.
        const bool first = &p == &chip.pads.front();
        // Y is negated because the footprint's Y runs opposite to the model's Y.
        const std::string at = "(at " + num(p.x) + " " + num(-p.y) + ")";
        const std::string size = "(size " + num(p.w) + " " + num(p.h) + ")";
        if (p.drill > 0) {
            s += "  (pad \"" + p.number + "\" thru_hole " + (first ? "rect" : "circle") + " " + at +
                 " " + size + " (drill " + num(p.drill) + ") (layers \"*.Cu\" \"*.Mask\"))\n";
        } else {
            s += "  (pad \"" + p.number + "\" smd rect " + at + " " + size +
                 " (layers \"F.Cu\" \"F.Paste\" \"F.Mask\"))\n";
        }
    }
    // The 3D model path is relative to the project directory, so the STEP file is expected next to
    // the project.
    s += "  (model \"${KIPRJMOD}/" + chip.mpn +
         ".step\"\n"
         "    (offset (xyz 0 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0)))\n)\n";
    return s;
}

Result<std::vector<std::string>> write_sample_library(const fs::path& dir) {
    std::vector<SampleChip> chips;
    // OpenCASCADE signals construction failures with Standard_Failure; any such failure aborts
    // before anything is written.
    try {
        chips = build_sample_chips();
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("build sample models: ") + e.GetMessageString());
    }
    std::vector<std::string> written;
    for (const auto& chip : chips) {
        const fs::path chip_dir = dir / chip.mpn;
        std::error_code ec;
        fs::create_directories(chip_dir, ec);
        // The first failure ends the run; directories already written for earlier chips stay on
        // disk.
        if (ec) return std::unexpected("create " + chip_dir.string() + ": " + ec.message());
        const std::string& m = chip.mpn;
        if (auto r = write_colored_step(chip_dir / (m + ".step"), chip.shape, chip.parts); !r)
            return std::unexpected(r.error());
        // The thumbnail marker is written as an empty file next to the symbol and footprint.
        for (auto [name, text] : {std::pair{m + ".kicad_sym", sample_symbol_text(chip)},
                                  std::pair{m + ".kicad_mod", sample_footprint_text(chip)},
                                  std::pair{std::string(".thumb-pending"), std::string()}}) {
            if (auto r = write_text(chip_dir / name, text); !r) return std::unexpected(r.error());
        }
        // Only chips that chose an up axis get info.json.
        if (chip.chosen_up_axis) {
            const std::string info = "{\"chosen_up_axis\": \"" + *chip.chosen_up_axis + "\"}\n";
            if (auto r = write_text(chip_dir / "info.json", info); !r)
                return std::unexpected(r.error());
        }
        written.push_back(m);
    }
    return written;
}

}  // namespace cadmorph
