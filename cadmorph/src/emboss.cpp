/*
 * emboss_name puts the model in its pose, finds the top of the posed body and lays out the name on
 * it. It builds the glyphs as flat faces, extrudes them into thin solids and maps them back into
 * model coordinates. The model and text are written together as coloured STEP, keeping the
 * original face colours and giving the text solids the mark colour. For the image, only the text
 * is tessellated and merged into the given mesh, which is then rendered in the pose. OCCT
 * exceptions become error results.
 */
#include "emboss.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Font_BRepTextBuilder.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_BRepFont.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "colored_step.h"
#include "name_layout.h"

namespace cadmorph {

namespace {

// A laser mark is nearly flat; it stands just high enough to be a solid of its own.
double text_height_for(const BodyTop& top) {
    // The height is one percent of the top face's longer side, held between 0.02 and 0.15. A 5 mm
    // face gives 0.05, a 1 mm face gives 0.02, and a 30 mm face gives 0.15.
    const double face = std::max(top.x1 - top.x0, top.y1 - top.y0);
    return std::clamp(face * 0.01, 0.02, 0.15);
}

// The name's glyphs as planar faces in the XY plane, centred on the origin.
Result<TopoDS_Shape> flat_text(std::string_view name, double em) {
    StdPrs_BRepFont font(NCollection_String(kNameFontPath.data()), em);
    if (font.FTFont().IsNull() || !font.FTFont()->IsValid())
        return std::unexpected("font " + std::string(kNameFontPath) + " is not available");
    Font_BRepTextBuilder builder;
    TopoDS_Shape text = builder.Perform(font, NCollection_String(std::string(name).c_str()));
    // A null shape and a shape with an empty bounding box both give the same error.
    if (text.IsNull()) return std::unexpected("the name gave no glyphs");
    Bnd_Box box;
    BRepBndLib::Add(text, box);
    if (box.IsVoid()) return std::unexpected("the name gave no glyphs");
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    gp_Trsf centre;
    // Moves the box centre to the origin in X and Y only; for example, x from 0 to 10 shifts by
    // -5. The glyphs stay at Z = 0.
    centre.SetTranslation(gp_Vec(-(x0 + x1) / 2, -(y0 + y1) / 2, 0));
    return BRepBuilderAPI_Transform(text, centre, Standard_True).Shape();
}

// Appends `extra` (faces only: glyph outlines would drown the small text) to a copy of `base`.
Mesh merged(const Mesh& base, const Mesh& extra) {
    Mesh out = base;
    // Indices from `extra` are shifted by the vertex count of `base`. With 100 base positions,
    // triangle {0, 1, 2} becomes {100, 101, 102}.
    const auto offset = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), extra.positions.begin(), extra.positions.end());
    out.normals.insert(out.normals.end(), extra.normals.begin(), extra.normals.end());
    out.colors.insert(out.colors.end(), extra.colors.begin(), extra.colors.end());
    for (auto t : extra.triangles)
        out.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return out;
}

}  // namespace

Result<Embossed> emboss_name(const Model& model, const Mesh& mesh, const gp_Trsf& rotation,
                             const EmbossRequest& request) {
    try {
        // The shape is moved into the pose so that find_body_top sees the face that looks up in
        // that pose.
        const TopoDS_Shape posed = model.shape.Moved(TopLoc_Location(rotation));
        auto top = find_body_top(posed);
        if (!top) return std::unexpected(top.error());
        auto layout = layout_name(request.name, *top, request.rot_deg);
        if (!layout) return std::unexpected(layout.error());
        auto flat = flat_text(request.name, layout->em);
        if (!flat) return std::unexpected(flat.error());

        const double height = text_height_for(*top);
        const TopoDS_Shape raised = BRepPrimAPI_MakePrism(*flat, gp_Vec(0, 0, height)).Shape();

        // Turn about the vertical, move onto the face, then undo the pose.
        gp_Trsf turn, place;
        // The turn acts first, while the text is still centred on the origin, so it spins in place
        // before it is moved.
        turn.SetRotation(gp::OZ(), request.rot_deg * std::numbers::pi / 180);
        place.SetTranslation(gp_Vec(top->cx(), top->cy(), top->z));
        const gp_Trsf to_model = rotation.Inverted() * place * turn;
        const TopoDS_Shape text = BRepBuilderAPI_Transform(raised, to_model, Standard_True).Shape();

        BRep_Builder builder;
        TopoDS_Compound named;
        builder.MakeCompound(named);
        builder.Add(named, model.shape);
        builder.Add(named, text);
        std::vector<ColoredPart> parts;
        parts.reserve(model.faces.size() + 1);
        for (const auto& face : model.faces) {
            // Faces without a colour are left unstyled.
            if (face.color) parts.push_back({face.face, *face.color});
        }
        for (TopExp_Explorer ex(text, TopAbs_SOLID); ex.More(); ex.Next())
            parts.push_back({ex.Current(), kLaserMarkColor});
        auto step = colored_step_bytes(named, parts);
        if (!step) return std::unexpected(step.error());

        Model text_model;
        // This model is built by hand so that tessellate meshes only the text, with every face in
        // the mark colour.
        text_model.shape = text;
        for (TopExp_Explorer ex(text, TopAbs_FACE); ex.More(); ex.Next())
            text_model.faces.push_back({TopoDS::Face(ex.Current()), kLaserMarkColor});
        BRepBndLib::Add(text, text_model.bbox);
        text_model.colors = {kLaserMarkColor};
        const Mesh with_text = merged(mesh, tessellate(text_model));
        // The render uses the pose, while the STEP keeps model coordinates.
        const Image image = render_iso(with_text, rotation, request.width, request.height);
        return Embossed{std::move(*step), encode_png(image), height};
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("emboss failed: ") + e.GetMessageString());
    }
}

}  // namespace cadmorph
