/*
 * Loads a STEP model into the `Model` that the rest of cadmorph uses, and maps the service's
 * orientation names to rotations. The bytes are checked for a STEP header, then read and
 * translated into an XCAF document while a process-wide mutex is held. `Walker` then descends from
 * each free root label through assembly references, composing locations and resolving colours.
 * Each leaf shape is added to one compound, and its faces are appended to `model.faces` with the
 * colour that wins for them. The exact bounding box is computed last, from the finished compound.
 */
#include "model.h"

#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <NCollection_DataMap.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <cmath>
#include <fstream>
#include <gp_Ax1.hxx>
#include <mutex>
#include <sstream>

namespace cadmorph {
namespace {

using ColorMap = NCollection_DataMap<TopoDS_Shape, Rgb, TopTools_ShapeMapHasher>;

// The STEP translator keeps process-wide parameters; one reader at a time.
std::mutex& reader_mutex() {
    // A function-local static is constructed once, even on first use from several threads, so
    // every load shares the same mutex.
    static std::mutex m;
    return m;
}

// The surface colour is preferred and the generic colour is the fallback; any other colour kind on
// the label is ignored and yields none.
std::optional<Rgb> label_color(const Handle(XCAFDoc_ColorTool) & colors, const TDF_Label& label) {
    Quantity_Color c;
    if (colors->GetColor(label, XCAFDoc_ColorSurf, c) ||
        colors->GetColor(label, XCAFDoc_ColorGen, c)) {
        return Rgb{static_cast<float>(c.Red()), static_cast<float>(c.Green()),
                   static_cast<float>(c.Blue())};
    }
    return std::nullopt;
}

// Builds the `Model` while walking the label tree: `model` is borrowed and filled in place, and
// `compound` gathers each placed leaf once `builder` has made it.
struct Walker {
    Handle(XCAFDoc_ShapeTool) shapes;
    Handle(XCAFDoc_ColorTool) colors;
    Model& model;
    BRep_Builder builder;
    TopoDS_Compound compound;

    // A linear scan keeps `model.colors` distinct and in first-use order; equality is exact per
    // float, so two nearly equal shades are both kept.
    void add_color(const Rgb& c) {
        for (const Rgb& known : model.colors) {
            if (known == c) return;
        }
        model.colors.push_back(c);
    }

    // A placed simple shape: its faces take the most specific colour on offer, from the face's
    // own sub-shape label up through its solid to the shape and the instances above it.
    void add_leaf(const TDF_Label& label, const TopLoc_Location& loc,
                  std::optional<Rgb> inherited) {
        // A label that carries no shape contributes no faces, no solids and nothing to the
        // compound.
        TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
        if (shape.IsNull()) return;
        // Keys are the unplaced sub-shapes, so every lookup must use faces and solids of `shape`
        // before `loc` is applied.
        ColorMap sub_colors;
        TDF_LabelSequence subs;
        XCAFDoc_ShapeTool::GetSubShapes(label, subs);
        for (const TDF_Label& sub : subs) {
            if (auto c = label_color(colors, sub)) {
                sub_colors.Bind(XCAFDoc_ShapeTool::GetShape(sub), *c);
            }
        }
        auto lookup = [&](const TopoDS_Shape& s,
                          std::optional<Rgb> fallback) -> std::optional<Rgb> {
            if (const Rgb* c = sub_colors.Seek(s)) return *c;
            return fallback;
        };
        TopoDS_Shape placed = shape.Moved(loc);
        builder.Add(compound, placed);
        auto add_faces = [&](const TopoDS_Shape& from, std::optional<Rgb> color) {
            for (TopExp_Explorer f(from, TopAbs_FACE); f.More(); f.Next()) {
                std::optional<Rgb> fc = lookup(f.Current(), color);
                if (fc) add_color(*fc);
                // The face is looked up first and only then moved: its placed form would not match
                // the unplaced key in `sub_colors`.
                model.faces.push_back({TopoDS::Face(f.Current().Moved(loc)), fc});
            }
        };
        // Solids are counted per placed instance, so a part placed three times adds three to
        // `solid_count`.
        for (TopExp_Explorer s(shape, TopAbs_SOLID); s.More(); s.Next()) {
            ++model.solid_count;
            add_faces(s.Current(), lookup(s.Current(), inherited));
        }
        // Faces outside any solid (open shells, loose faces).
        for (TopExp_Explorer f(shape, TopAbs_FACE, TopAbs_SOLID); f.More(); f.Next()) {
            // A loose face has no solid colour between it and the instance; its own sub-shape
            // colour still wins through `lookup`.
            add_faces(f.Current(), inherited);
        }
    }

    void walk(const TDF_Label& label, const TopLoc_Location& loc, std::optional<Rgb> inherited) {
        if (XCAFDoc_ShapeTool::IsReference(label)) {
            TDF_Label referred;
            if (!XCAFDoc_ShapeTool::GetReferredShape(label, referred)) return;
            // The outer location is applied after the instance's own, so nested placements
            // accumulate from the root down.
            TopLoc_Location inner = loc * XCAFDoc_ShapeTool::GetLocation(label);
            // A colour on the instance overrides the prototype's own.
            std::optional<Rgb> own = label_color(colors, label);
            std::optional<Rgb> proto = label_color(colors, referred);
            // The colour an instance carries beats its prototype's colour, which in turn beats
            // whatever the enclosing labels passed down.
            walk_prototype(referred, inner, own ? own : (proto ? proto : inherited));
            return;
        }
        std::optional<Rgb> own = label_color(colors, label);
        // A label that is not a reference can still carry a location of its own, and that location
        // is composed in as well.
        walk_prototype(label, loc * XCAFDoc_ShapeTool::GetLocation(label), own ? own : inherited);
    }

    void walk_prototype(const TDF_Label& label, const TopLoc_Location& loc,
                        std::optional<Rgb> color) {
        // An assembly adds no geometry itself; each component is walked with the assembly's
        // location and colour as its inheritance.
        if (XCAFDoc_ShapeTool::IsAssembly(label)) {
            TDF_LabelSequence children;
            XCAFDoc_ShapeTool::GetComponents(label, children);
            for (const TDF_Label& child : children) walk(child, loc, color);
            return;
        }
        add_leaf(label, loc, color);
    }
};

// Translates the read file into an XCAF document and walks it into a `Model`; this runs while
// `load` holds the reader mutex.
Result<Model> transfer(STEPCAFControl_Reader& reader) {
    // The format name only selects the document's storage driver; the document stays in memory and
    // is never saved.
    Handle(TDocStd_Document) doc = new TDocStd_Document("BinXCAF");
    if (!reader.Transfer(doc)) return std::unexpected("the STEP model could not be translated");
    Model model;
    Walker w{XCAFDoc_DocumentTool::ShapeTool(doc->Main()),
             XCAFDoc_DocumentTool::ColorTool(doc->Main()),
             model,
             {},
             {}};
    // The compound must exist before the walk, since `add_leaf` adds every placed shape to it.
    w.builder.MakeCompound(w.compound);
    TDF_LabelSequence roots;
    // Free shapes are the labels that no other label refers to, so each top-level part or assembly
    // is walked exactly once.
    w.shapes->GetFreeShapes(roots);
    for (const TDF_Label& root : roots) w.walk(root, TopLoc_Location(), std::nullopt);
    // A file whose header parses but whose data holds no shapes ends here, with no surfaces.
    if (model.faces.empty()) return std::unexpected("the STEP file contains no surfaces");
    model.shape = w.compound;
    // Both flags off: the box comes from the exact curves and surfaces, neither taken from a mesh
    // nor widened by tolerances.
    BRepBndLib::AddOptimal(model.shape, model.bbox, /*useTriangulation=*/false,
                           /*useShapeTolerance=*/false);
    return model;
}

// Every STEP exchange file starts with this keyword; anything else is refused before OCCT sees it.
bool looks_like_step(std::string_view bytes) {
    // A leading byte-order mark and then blanks are skipped, so text such as "\r\n  ISO-10303-21;"
    // is still accepted.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                              bytes.front() == '\r' || bytes.front() == '\n')) {
        bytes.remove_prefix(1);
    }
    return bytes.starts_with("ISO-10303-21;");
}

// The cheap checks run before the lock, so an empty file or a file with the wrong header never
// waits for another load.
Result<Model> load(std::string_view bytes) {
    if (bytes.empty()) return std::unexpected("the file is empty");
    if (!looks_like_step(bytes)) return std::unexpected("not a STEP file (no ISO-10303-21 header)");
    // The lock covers reading and translating alike, because both depend on the translator's
    // shared parameters.
    std::lock_guard lock(reader_mutex());
    try {
        STEPCAFControl_Reader reader;
        reader.SetColorMode(true);
        reader.SetNameMode(true);
        reader.SetLayerMode(false);
        std::istringstream in{std::string(bytes)};
        // The stream name only labels the in-memory input; no file of that name is opened.
        if (reader.ChangeReader().ReadStream("model.step", in) != IFSelect_RetDone) {
            return std::unexpected("the STEP file could not be read");
        }
        return transfer(reader);
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("the STEP model could not be read: ") +
                               e.GetMessageString());
    }
}

}  // namespace

Result<Model> load_step_file(const std::filesystem::path& path) {
    // The file is read whole, in binary, so its bytes reach `load` unchanged, line endings and
    // byte-order mark included.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    // `bad()` flags a read error; a short read at end of file is not an error.
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    // `buf` outlives the call, and the model is fully built before this returns, so passing a view
    // of its buffer is sound.
    return load_step_bytes(buf.view());
}

Result<Model> load_step_bytes(std::string_view bytes) {
    return load(bytes);
}

// These are exactly the names that `orientation_rotation` accepts, in the order clients see them.
const std::vector<std::string>& orientation_names() {
    static const std::vector<std::string> names{"asIs", "zDown", "yUp", "yDown", "xUp", "xDown"};
    return names;
}

// Each pose is a quarter or half turn about the X or Y axis through the origin; the case of the
// name must match exactly.
std::optional<gp_Trsf> orientation_rotation(std::string_view name) {
    const gp_Ax1 x_axis(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0));
    const gp_Ax1 y_axis(gp_Pnt(0, 0, 0), gp_Dir(0, 1, 0));
    gp_Trsf t;
    // A default `gp_Trsf` is the identity.
    if (name == "asIs") return t;
    if (name == "zDown") {
        // A half turn about X sends +Z to −Z, so the model is turned upside down.
        t.SetRotation(x_axis, M_PI);
    } else if (name == "yUp") {
        // A quarter turn about X sends +Y to +Z and +Z to −Y, so the model's Y axis ends up
        // pointing up.
        t.SetRotation(x_axis, M_PI / 2);
    } else if (name == "yDown") {
        t.SetRotation(x_axis, -M_PI / 2);
    } else if (name == "xUp") {
        // A negative quarter turn about Y sends +X to +Z and +Z to −X.
        t.SetRotation(y_axis, -M_PI / 2);
    } else if (name == "xDown") {
        t.SetRotation(y_axis, M_PI / 2);
    } else {
        // An unknown or differently cased name such as "ASIS" yields none rather than a default
        // pose.
        return std::nullopt;
    }
    return t;
}

}  // namespace cadmorph
