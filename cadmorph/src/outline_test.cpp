/*
 * Tests make_outlines on boxes built with OpenCascade and read back through STEP bytes, checking
 * the view keys, viewBox sizes against projected extents, hidden-edge removal, escaping and
 * turning of a name, and refusal of bad names. The outlines are judged only as text: a small XML
 * well-formedness checker, itself tested first, and a probe that reads the viewBox size and
 * background the way a consumer would. Each test builds its model with model_of and box, then
 * calls make_outlines with a pose from orientation_rotation or the identity transform.
 */
#include "outline.h"

#include <gtest/gtest.h>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <regex>
#include <vector>

#include "colored_step.h"

namespace cadmorph {
namespace {

// Writes the shape as STEP bytes with an empty colour argument and loads them back into a Model;
// each failure is reported with its error text as a non-fatal expectation.
Model model_of(const TopoDS_Shape& shape) {
    auto bytes = colored_step_bytes(shape, {});
    EXPECT_TRUE(bytes) << bytes.error();
    auto model = load_step_bytes(*bytes);
    EXPECT_TRUE(model) << model.error();
    return *model;
}

// Axis-aligned solid between two opposite corners, so box(0, 0, 0, 10, 4, 2) is a 10 x 4 x 2
// block.
TopoDS_Shape box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), gp_Pnt(x1, y1, z1)).Solid();
}

// A strict little XML well-formedness check: nested, matching tags; quoted, unique attributes;
// no stray "<" or "&" in text or attribute values.
bool well_formed(const std::string& xml) {
    // Names of the elements still open, innermost last; a close tag must match the back entry.
    std::vector<std::string> open;
    size_t i = 0;
    auto entity_ok = [&](size_t at) {
        // The anchor makes the match start exactly at the '&'; text accepts named entities and
        // decimal or hex character references.
        static const std::regex entity("^&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        return std::regex_search(xml.begin() + at, xml.end(), entity);
    };
    bool root_seen = false;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            if (xml[i] == '&' && !entity_ok(i)) return false;
            // Non-space characters outside any element are refused, so text before the root or
            // after it fails.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(xml[i]))) return false;
            ++i;
            continue;
        }
        // The tag text runs from '<' to the next '>'.
        const size_t end = xml.find('>', i);
        if (end == std::string::npos) return false;
        std::string tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        // A close tag must name the innermost open element, so "<svg><path></svg>" fails here
        // because path is still open.
        if (tag.starts_with("/")) {
            if (open.empty() || open.back() != tag.substr(1)) return false;
            open.pop_back();
            continue;
        }
        // Once the root has closed, any further element is a second root, as in
        // "<svg></svg><svg></svg>".
        if (open.empty() && root_seen) return false;
        root_seen = true;
        // The trailing slash of "/>" is stripped so the attributes parse, and such an element is
        // never pushed.
        const bool empty = tag.ends_with("/");
        if (empty) tag.pop_back();
        static const std::regex head(R"(^([A-Za-z][\w:.-]*))");
        // An attribute is whitespace, a name, '=' and a double-quoted value without '<'; an
        // unquoted a=1 does not match and is left in rest.
        static const std::regex attr(R"(^\s+([A-Za-z][\w:.-]*)="([^"<]*)\")");
        std::smatch m;
        if (!std::regex_search(tag, m, head)) return false;
        const std::string name = m[1];
        std::string rest = m.suffix();
        std::vector<std::string> seen;
        // Each attribute name is compared with those already seen, so a repeated one fails.
        while (std::regex_search(rest, m, attr)) {
            for (const auto& s : seen)
                if (s == m[1]) return false;
            seen.push_back(m[1]);
            const std::string value = m[2];
            // Attribute values accept only the five named entities, stricter than text.
            for (size_t k = value.find('&'); k != std::string::npos; k = value.find('&', k + 1)) {
                if (!std::regex_search(value.begin() + k, value.end(),
                                       std::regex("^&(amp|lt|gt|quot|apos);")))
                    return false;
            }
            rest = m.suffix();
        }
        // Anything left after the attributes, such as an unquoted value, makes the tag malformed.
        if (rest.find_first_not_of(" \t\r\n") != std::string::npos) return false;
        if (!empty) open.push_back(name);
    }
    // Every element must be closed and a root must have appeared; an empty string fails.
    return open.empty() && root_seen;
}

struct Probe {
    double width = 0, height = 0;
    bool transparent = false, light_tile = false;
};

// What the dashboard reads from an outline: the viewBox size and its background tests.
Probe probe(const std::string& svg) {
    Probe p;
    // Captures the third and fourth numbers of the viewBox, its width and height; the origin is
    // ignored.
    static const std::regex view_box(
        R"re(viewBox\s*=\s*["']\s*[-\d.]+\s+[-\d.]+\s+([\d.]+)\s+([\d.]+))re");
    std::smatch m;
    if (std::regex_search(svg, m, view_box)) {
        p.width = std::stod(m[1]);
        p.height = std::stod(m[2]);
    }
    // Opaque only when the SVG has both a rect and some hex fill; either alone still counts as
    // transparent.
    const bool opaque =
        svg.find("<rect") != std::string::npos && svg.find("fill=\"#") != std::string::npos;
    p.transparent = !opaque;
    // The first stroke colour is kOutlineStroke from outline.h.
    p.light_tile = p.transparent && (svg.find("stroke=\"#0d1117\"") != std::string::npos ||
                                     svg.find("stroke=\"#191919\"") != std::string::npos);
    return p;
}

TEST(OutlineChecker, RejectsMalformedXml) {
    EXPECT_TRUE(well_formed("<svg a=\"1\"><path d=\"M0 0\"/><text>A &amp; B</text></svg>\n"));
    EXPECT_FALSE(well_formed("<svg><path></svg>"));
    EXPECT_FALSE(well_formed("<svg a=1></svg>"));
    EXPECT_FALSE(well_formed("<svg><text>A & B</text></svg>"));
    EXPECT_FALSE(well_formed("<svg a=\"1\" a=\"2\"></svg>"));
    EXPECT_FALSE(well_formed("<svg></svg><svg></svg>"));
}

TEST(Outline, ViewBoxesMatchTheProjectedExtentsInEveryView) {
    // A 10 x 4 x 2 block, margin 4 % of the view's larger side.
    const Model model = model_of(box(0, 0, 0, 10, 4, 2));
    // Expected projected extents per pose and view, for example the asIs top view sees x by y, 10
    // x 4.
    const struct {
        const char* axis;
        const char* key;
        double w, h;
    } cases[] = {
        {"asIs", "top", 10, 4}, {"asIs", "front", 10, 2}, {"asIs", "side", 4, 2},
        {"yUp", "top", 10, 2},  {"yUp", "front", 10, 4},  {"xUp", "top", 2, 4},
    };
    for (const auto& c : cases) {
        auto outlines = make_outlines(model, *orientation_rotation(c.axis), {});
        ASSERT_TRUE(outlines) << outlines.error();
        const std::string& svg = outlines->at(c.key);
        const Probe p = probe(svg);
        // Margin on each side: for asIs top, 0.04 x 10 = 0.4, so the viewBox should be 10.8 x 4.8.
        const double margin = 0.04 * std::max(c.w, c.h);
        EXPECT_NEAR(p.width, c.w + 2 * margin, 0.01) << c.axis << " " << c.key << "\n" << svg;
        EXPECT_NEAR(p.height, c.h + 2 * margin, 0.01) << c.axis << " " << c.key;
    }
}

TEST(Outline, DrawsFourWellFormedTransparentViewsWithDarkStrokes) {
    const Model model = model_of(box(-1, -1, 0, 1, 1, 1));
    auto outlines = make_outlines(model, *orientation_rotation("asIs"), {});
    ASSERT_TRUE(outlines) << outlines.error();
    std::vector<std::string> keys;
    for (const auto& [key, svg] : *outlines) {
        keys.push_back(key);
        EXPECT_TRUE(well_formed(svg)) << svg;
        EXPECT_EQ(svg.find("<rect"), std::string::npos);
        const Probe p = probe(svg);
        EXPECT_TRUE(p.transparent);
        EXPECT_TRUE(p.light_tile);
        EXPECT_GT(p.width, 0);
        EXPECT_EQ(svg.find("<text"), std::string::npos);
    }
    // std::map iterates its keys in sorted order, hence this alphabetical list.
    EXPECT_EQ(keys, (std::vector<std::string>{"front", "iso", "side", "top"}));
}

TEST(Outline, LeavesOutEdgesHiddenBehindFaces) {
    // A small block right under a large one is invisible from above.
    BRep_Builder b;
    TopoDS_Compound both;
    b.MakeCompound(both);
    b.Add(both, box(0, 0, 1, 10, 10, 2));
    b.Add(both, box(3, 3, 0, 5, 5, 1));
    auto alone = make_outlines(model_of(box(0, 0, 1, 10, 10, 2)), gp_Trsf(), {});
    auto stacked = make_outlines(model_of(both), gp_Trsf(), {});
    ASSERT_TRUE(alone && stacked);
    // Counts every 'M' in the SVG as the start of a subpath, a rough measure of how many edge runs
    // were drawn.
    auto subpaths = [](const std::string& svg) { return std::count(svg.begin(), svg.end(), 'M'); };
    EXPECT_EQ(subpaths(stacked->at("top")), subpaths(alone->at("top")));
    // From the front the small block shows.
    EXPECT_GT(subpaths(stacked->at("front")), subpaths(alone->at("front")));
}

TEST(Outline, NamedOutlinesCarryTheSuffixAndTheTurnedNameOnTop) {
    const Model model = model_of(box(-3, -2, 0, 3, 2, 1));
    // The name holds '&', '<' and '>' to check escaping, and is turned by 270 degrees.
    auto outlines = make_outlines(model, gp_Trsf(), {"R&D-7<8>", "-named90", 270});
    ASSERT_TRUE(outlines) << outlines.error();
    std::vector<std::string> keys;
    for (const auto& [key, svg] : *outlines) {
        keys.push_back(key);
        EXPECT_TRUE(well_formed(svg)) << svg;
        EXPECT_TRUE(probe(svg).light_tile);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"front-named90", "iso-named90", "side-named90",
                                              "top-named90"}));
    const std::string& top = outlines->at("top-named90");
    EXPECT_NE(top.find(">R&amp;D-7&lt;8&gt;</text>"), std::string::npos) << top;
    // The name's transform turns by the negative of rot_deg.
    EXPECT_NE(top.find("rotate(-270 0 0)"), std::string::npos) << top;
    EXPECT_EQ(outlines->at("front-named90").find("<text"), std::string::npos);
}

TEST(Outline, RefusesNamesThatCannotBeSet) {
    const Model model = model_of(box(0, 0, 0, 1, 1, 1));
    // The empty name, 65 characters, strings of high bytes and a name with a newline are each
    // refused, while 64 characters are accepted below.
    for (const std::string& bad : {std::string(), std::string(65, 'A'), std::string("\xff\xfe"),
                                   std::string("\xe4\xb8\xad"), std::string("A\nB")}) {
        auto outlines = make_outlines(model, gp_Trsf(), {bad, "-named", 180});
        EXPECT_FALSE(outlines) << bad;
    }
    EXPECT_TRUE(make_outlines(model, gp_Trsf(), {std::string(64, 'A'), "-named", 180}));
}

}  // namespace
}  // namespace cadmorph
