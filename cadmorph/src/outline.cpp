/*
 * Draws outline SVGs of a model from four views, with the chip's name optionally set on the top
 * view. `make_outlines` applies the pose, chooses exact or mesh-based hidden-line removal by face
 * count, and meshes a copy when the mesh-based path needs one. It runs `project` for each view in
 * parallel. `add_edges` samples the visible edges into 2-D polylines, and `svg_document` writes
 * the polylines and the name mark with numbers rounded to thousandths. The result maps each view
 * key plus the optional suffix to its SVG text.
 */
#include "outline.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <HLRAlgo_Projector.hxx>
#include <HLRBRep_Algo.hxx>
#include <HLRBRep_HLRToShape.hxx>
#include <HLRBRep_PolyAlgo.hxx>
#include <HLRBRep_PolyHLRToShape.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <gp_Ax2.hxx>
#include <limits>
#include <vector>

#include "name_layout.h"

namespace cadmorph {

namespace {

using Polyline = std::vector<gp_Pnt2d>;

// `toward` and `right` fix the projection frame; the drawing's y axis follows from them.
struct View {
    const char* key;
    gp_Dir toward;  // from the model towards the eye
    gp_Dir right;   // the drawing's x axis
};

// Third-angle views of the posed model; the iso view matches the shaded renders' camera.
const View kViews[] = {
    {"top", gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)},
    {"front", gp_Dir(0, -1, 0), gp_Dir(1, 0, 0)},
    {"side", gp_Dir(1, 0, 0), gp_Dir(0, 1, 0)},
    {"iso", gp_Dir(1, -1, 1), gp_Dir(1, 1, 0)},
};

// The edges come from hidden-line output, which lies in the projection plane, so X and Y are
// already drawing coordinates.
void add_edges(const TopoDS_Shape& edges, double deflection, std::vector<Polyline>& out) {
    if (edges.IsNull()) return;
    for (TopExp_Explorer ex(edges, TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(ex.Current());
        if (BRep_Tool::Degenerated(edge)) continue;
        BRepAdaptor_Curve curve(edge);
        Polyline line;
        // A straight edge needs only its two end points; curves are sampled so that the chord
        // error stays within `deflection`.
        if (curve.GetType() == GeomAbs_Line) {
            for (double u : {curve.FirstParameter(), curve.LastParameter()}) {
                const gp_Pnt p = curve.Value(u);
                line.emplace_back(p.X(), p.Y());
            }
        } else {
            GCPnts_QuasiUniformDeflection points(curve, deflection);
            if (!points.IsDone()) continue;
            for (int i = 1; i <= points.NbPoints(); ++i) {
                const gp_Pnt p = points.Value(i);
                line.emplace_back(p.X(), p.Y());
            }
        }
        // A sampling with fewer than two points would draw nothing and is dropped.
        if (line.size() >= 2) out.push_back(std::move(line));
    }
}

// Visible sharp edges and silhouettes of `posed` seen along the view, in drawing coordinates
// (x right, y up, millimetres).
std::vector<Polyline> project(const TopoDS_Shape& posed, const View& view, bool exact,
                              double deflection) {
    // The projector looks from `toward`, with `right` as the drawing's x axis.
    const HLRAlgo_Projector projector(gp_Ax2(gp::Origin(), view.toward, view.right));
    std::vector<Polyline> lines;
    if (exact) {
        Handle(HLRBRep_Algo) algo = new HLRBRep_Algo();
        algo->Add(posed);
        algo->Projector(projector);
        algo->Update();
        algo->Hide();
        HLRBRep_HLRToShape shapes(algo);
        add_edges(shapes.VCompound(), deflection, lines);
        // Visible sharp edges and visible silhouettes are both kept; hidden and smooth-edge sets
        // are left out.
        add_edges(shapes.OutLineVCompound(), deflection, lines);
    } else {
        // The polygonal algorithm works from the shape's triangulation, which `make_outlines`
        // ensures exists before it gets here.
        Handle(HLRBRep_PolyAlgo) algo = new HLRBRep_PolyAlgo(posed);
        algo->Projector(projector);
        algo->Update();
        HLRBRep_PolyHLRToShape shapes;
        shapes.Update(algo);
        add_edges(shapes.VCompound(), deflection, lines);
        add_edges(shapes.OutLineVCompound(), deflection, lines);
    }
    return lines;
}

// Millimetres with at most three decimals, no trailing zeros, never "-0".
void append_number(std::string& out, double v) {
    char buf[32];
    // Rounding first avoids "-0": −0.0004 rounds to 0 and writes "0". 1.2004 becomes 1200, then
    // "1.200", then "1.2", and 2 comes out as "2".
    long long thousandths = std::llround(v * 1000);
    if (thousandths == 0) {
        out += '0';
        return;
    }
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(thousandths) / 1000);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    out += s;
}

std::string number(double v) {
    std::string s;
    append_number(s, v);
    return s;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct NameMark {
    std::string text;
    double cx, cy;  // face centre, drawing coordinates
    NameLayout layout;
    double rot_deg;
};

std::string svg_document(const std::vector<Polyline>& lines, const std::optional<NameMark>& name) {
    // Bounds start inverted, so the first point sets them; the caller never passes an empty set of
    // lines.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    for (const auto& line : lines) {
        for (const auto& p : line) {
            x0 = std::min(x0, p.X()), x1 = std::max(x1, p.X());
            y0 = std::min(y0, p.Y()), y1 = std::max(y1, p.Y());
        }
    }
    const double extent = std::max(x1 - x0, y1 - y0);
    // The margin and stroke scale with the larger extent but have floors, so a tiny part still
    // gets a visible border and line.
    const double margin = std::max(0.04 * extent, 0.05);
    const double stroke = std::max(0.006 * extent, 0.005);
    // SVG's y axis points down: drawing y is negated.
    const double vx = x0 - margin, vy = -y1 - margin;
    const double vw = x1 - x0 + 2 * margin, vh = y1 - y0 + 2 * margin;

    std::string d;
    std::string last;
    for (const auto& line : lines) {
        std::string sub = "M";
        size_t kept = 0;
        std::string prev;
        for (const auto& p : line) {
            std::string pt;
            append_number(pt, p.X());
            pt += ' ';
            append_number(pt, -p.Y());
            // Points that round to the same text as the previous one are skipped, so a sub-path of
            // all-equal points is dropped by the check that follows.
            if (pt == prev) continue;
            if (kept++ > 0) sub += ' ';
            sub += pt;
            prev = std::move(pt);
        }
        // The sub-paths are joined with no separator: each one starts with its own "M".
        if (kept >= 2) d += sub;
    }

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + number(vx) + " " +
                      number(vy) + " " + number(vw) + " " + number(vh) + "\" width=\"" +
                      number(vw) + "mm\" height=\"" + number(vh) + "mm\">\n";
    svg += "<path fill=\"none\" stroke=\"" + std::string(kOutlineStroke) + "\" stroke-width=\"" +
           number(stroke) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"" + d +
           "\"/>\n";
    if (name) {
        // With y negated, moving the baseline down by half the cap height centres the capitals on
        // the face centre.
        const double baseline = -name->cy + name->layout.cap_height / 2;
        svg += "<text x=\"" + number(name->cx) + "\" y=\"" + number(baseline) +
               "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + number(name->layout.em) +
               "\" textLength=\"" + number(name->layout.advance) +
               "\" lengthAdjust=\"spacingAndGlyphs\" text-anchor=\"middle\" fill=\"" +
               std::string(kOutlineStroke) + "\" transform=\"rotate(" + number(-name->rot_deg) +
               " " + number(name->cx) + " " + number(-name->cy) + ")\">" + xml_escape(name->text) +
               "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

// False if any face lacks a triangulation, since the polygonal algorithm needs every face meshed.
bool has_triangulation(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull()) return false;
    }
    return true;
}

}  // namespace

Result<std::map<std::string, std::string>> make_outlines(const Model& model,
                                                         const gp_Trsf& rotation,
                                                         const OutlineRequest& request) {
    // A null shape or an empty box means there is nothing to draw, and no work is started.
    if (model.shape.IsNull() || model.bbox.IsVoid())
        return std::unexpected("model has nothing to draw");
    try {
        TopoDS_Shape posed = model.shape.Moved(TopLoc_Location(rotation));
        // `SquareExtent` is the squared diagonal, so a 10 mm diagonal gives a deflection of 0.01
        // mm, with 1e-4 mm as the floor.
        const double size = std::sqrt(model.bbox.SquareExtent());
        const double deflection = std::max(size * 1e-3, 1e-4);
        // Exact hidden-line removal is used only up to `kExactHlrMaxFaces`; larger models take the
        // mesh-based algorithm.
        const bool exact = static_cast<int>(model.faces.size()) <= kExactHlrMaxFaces;
        if (!exact && !has_triangulation(posed)) {
            // Mesh a copy: the cached model may be read by other requests at this moment.
            posed = BRepBuilderAPI_Copy(posed).Shape();
            // The mesh is twice as coarse as the curve deflection.
            BRepMesh_IncrementalMesh(posed, size * 2e-3);
        }

        std::optional<NameMark> mark;
        // The name is measured and fitted before any view is projected, so a bad name fails
        // quickly with its own message.
        if (request.name) {
            auto top = find_body_top(posed);
            if (!top) return std::unexpected(top.error());
            auto layout = layout_name(*request.name, *top, request.rot_deg);
            if (!layout) return std::unexpected(layout.error());
            mark = NameMark{*request.name, top->cx(), top->cy(), *layout, request.rot_deg};
        }

        // The four views are independent; hidden-line removal dominates, so run them at once.
        std::vector<std::future<std::vector<Polyline>>> views;
        for (const View& view : kViews) {
            // The lambdas capture `posed` and `view` by reference. This is sound because futures
            // from `std::async` block in their destructors, so even an early return waits for
            // every view to finish.
            views.push_back(std::async(std::launch::async, [&posed, &view, exact, deflection] {
                return project(posed, view, exact, deflection);
            }));
        }
        std::map<std::string, std::string> out;
        // The suffix applies only when a name is set, so unnamed outlines keep the plain view
        // keys.
        const std::string suffix = request.name ? request.suffix : std::string();
        for (size_t i = 0; i < views.size(); ++i) {
            // `get()` rethrows an exception raised in a view's task, and the catch below reports
            // it as a hidden-line removal failure.
            const std::vector<Polyline> lines = views[i].get();
            if (lines.empty()) return std::unexpected("model has no visible edges");
            const bool top = std::string_view(kViews[i].key) == "top";
            // Only the top view carries the name mark.
            out[kViews[i].key + suffix] = svg_document(lines, top ? mark : std::nullopt);
        }
        return out;
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("hidden-line removal failed: ") + e.GetMessageString());
    }
}

}  // namespace cadmorph
