/*
 * Checks the exact bytes of the written manifest, member by member and indent by indent, for a
 * chip with a symbol source and a .stp model. The expected text is assembled from small helpers
 * for repeated blocks. Further tests check null entries when no images exist, that rewriting at a
 * later instant changes only the stamp, that a failed write gives the OS message alone, and that
 * the sorted form matches the parsed file.
 */
#include "manifest/manifest_writer.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::put_file;
using testing::TempDir;

// This instant prints as 2024-02-29T13:05:09Z, a leap day, so adding a day in a later test crosses
// into March.
const auto kNow = ManifestClock::time_point(std::chrono::seconds(1709211909));

// Builds a pretty-printed size set whose three entries are all null. The indent is the prefix of
// the object's closing brace, and each member line gets two more spaces.
std::string null_set(const std::string& indent) {
    return "{\n" + indent + "  \"sm\": null,\n" + indent + "  \"md\": null,\n" + indent +
           "  \"lg\": null\n" + indent + "}";
}

// Builds one member of the orientations object at the fixed depth of eight spaces, with label,
// rotation and the given sizes block in the order the writer emits them.
std::string orientation(const std::string& key, const std::string& label,
                        const std::string& rotation, const std::string& sizes) {
    return "        \"" + key + "\": {\n          \"label\": \"" + label +
           "\",\n          \"rotation\": \"" + rotation + "\",\n          \"sizes\": " + sizes +
           "\n        }";
}

// The whole file for a chip with a symbol preview, two renders and a features file.
std::string expected_document() {
    // The sizes block is already indented for its depth inside an orientation. It is 12 spaces for
    // members, compared with 8 for the iso copy below.
    const std::string as_is_sizes =
        "{\n"
        "            \"sm\": null,\n"
        "            \"md\": {\n"
        "              \"path\": \"U1-3d-iso.png\",\n"
        "              \"width\": 320,\n"
        "              \"height\": 240,\n"
        "              \"sizeBytes\": 3\n"
        "            },\n"
        "            \"lg\": null\n"
        "          }";
    const std::string x_down_sizes =
        "{\n"
        "            \"sm\": null,\n"
        "            \"md\": null,\n"
        "            \"lg\": {\n"
        "              \"path\": \"U1-3d-iso-xdown-lg.png\",\n"
        "              \"width\": 800,\n"
        "              \"height\": 600,\n"
        "              \"sizeBytes\": 5\n"
        "            }\n"
        "          }";
    // Has the same content as the as-is sizes, at the shallower depth of the iso member directly
    // under threeD.
    const std::string iso =
        "{\n"
        "        \"sm\": null,\n"
        "        \"md\": {\n"
        "          \"path\": \"U1-3d-iso.png\",\n"
        "          \"width\": 320,\n"
        "          \"height\": 240,\n"
        "          \"sizeBytes\": 3\n"
        "        },\n"
        "        \"lg\": null\n"
        "      }";
    // The closing brace sits at ten spaces because sizes are nested under an orientation at eight.
    const std::string none = null_set("          ");
    // Integral box values are written with a trailing ".0", and 1e-7 keeps exponent form. Its mils
    // value rounds to 0.0, while -0.5 mm becomes -19.69 mils. Footprint is null and the footprint
    // hint is missing because the fixture sets no .kicad_mod.
    return std::string(
               "{\n"
               "  \"mpn\": \"U1\",\n"
               "  \"generatedBy\": \"pelgrin\",\n"
               "  \"generatedByVersion\": \"0.6.0\",\n"
               "  \"generatedAtIso\": \"2024-02-29T13:05:09Z\",\n"
               "  \"palette\": {\n"
               "    \"canvasBg\": \"#0d1117\",\n"
               "    \"bodyFill\": \"#1a2332\",\n"
               "    \"bodyFillGrad\": \"#141c27\",\n"
               "    \"bodyStroke\": \"#30363d\",\n"
               "    \"pinWire\": \"#4a5568\",\n"
               "    \"pinName\": \"#ffffff\",\n"
               "    \"pinNumber\": \"#8b949e\",\n"
               "    \"groupLabel\": \"#E6B450\",\n"
               "    \"groupLabelHover\": \"#FFD180\",\n"
               "    \"accentTeal\": \"#00b8b0\",\n"
               "    \"accentTealBright\": \"#00e6dc\",\n"
               "    \"padFill\": \"#C83434\",\n"
               "    \"padStroke\": \"#ef5350\",\n"
               "    \"padNumber\": \"#ffffff\",\n"
               "    \"courtyard\": \"#FF26E2\",\n"
               "    \"silkscreen\": \"#00cccc\",\n"
               "    \"fabOutline\": \"#6e7681\",\n"
               "    \"gridLine\": \"rgba(255,255,255,0.025)\",\n"
               "    \"glow\": \"rgba(0,184,176,0.06)\"\n"
               "  },\n"
               "  \"thumbnails\": {\n"
               "    \"symbol\": {\n"
               "      \"format\": \"svg\",\n"
               "      \"path\": \"U1-symbol.svg\",\n"
               "      \"sizeBytes\": 6,\n"
               "      \"fullFidelity\": {\n"
               "        \"tool\": \"glyph-forge (PinScope)\",\n"
               "        \"command\": \"POST http://127.0.0.1:8781/sym/create with this chip's "
               "pin metadata, then open <MPN>-viewer.html. Or for an existing .kicad_sym, run "
               "the vintra generateBrandedViewer pipeline (vintra/glyph-forge/lib/viewer-gen.js)."
               "\",\n"
               "        \"description\": \"Opens the symbol in the PinScope viewer with pin hover "
               "tooltips, group highlights, click-to-pin sticky info, a datasheet link and "
               "zoom/fit controls.\"\n"
               "      }\n"
               "    },\n"
               "    \"footprint\": null,\n"
               "    \"threeD\": {\n"
               "      \"format\": \"png\",\n"
               "      \"pose\": \"iso\",\n"
               "      \"iso\": ") +
           iso +
           ",\n"
           "      \"orientations\": {\n" +
           orientation("asIs", "as-is (Z-up canonical)", "identity", as_is_sizes) + ",\n" +
           orientation("zDown", "Z-down (R_x(π))", "R_x(π)", none) + ",\n" +
           orientation("yUp", "Y-up (R_x(+π/2))", "R_x(+π/2)", none) + ",\n" +
           orientation("yDown", "Y-down (R_x(-π/2))", "R_x(-π/2)", none) + ",\n" +
           orientation("xUp", "X-up (R_y(-π/2))", "R_y(-π/2)", none) + ",\n" +
           orientation("xDown", "X-down (R_y(+π/2))", "R_y(+π/2)", x_down_sizes) +
           "\n"
           "      },\n"
           "      \"bboxMm\": [\n"
           "        [\n          1.0,\n          2.0\n        ],\n"
           "        [\n          -0.5,\n          0.0127\n        ],\n"
           "        [\n          0.0,\n          1e-7\n        ]\n"
           "      ],\n"
           "      \"bboxMils\": [\n"
           "        [\n          39.37,\n          78.74\n        ],\n"
           "        [\n          -19.69,\n          0.5\n        ],\n"
           "        [\n          0.0,\n          0.0\n        ]\n"
           "      ],\n"
           "      \"fullFidelity\": {\n"
           "        \"tool\": \"norv-prism\",\n"
           "        \"command\": \"norv-prism view library/U1/U1.step\",\n"
           "        \"description\": \"Opens the STEP model in the interactive norv-prism viewer "
           "with a components browser, a smart-pick measure tool (mm + mils + angle), "
           "hover-inspect and geometry-based pin/contact detection (LGA, BGA, QFN, SOIC, "
           "through-hole), backed by the 3D conversion service's own OCCT pipeline.\"\n"
           "      }\n"
           "    }\n"
           "  },\n"
           "  \"hints\": [\n"
           "    \"These thumbnails are sized for index / card / tooltip views. When the user "
           "clicks on one to see the full version, hand off to the matching full-fidelity tool "
           "listed in `thumbnails.<kind>.full_fidelity`.\",\n"
           "    \"Vector thumbnails (symbol, footprint) scale infinitely — render at any size "
           "with no quality loss. The 3D PNG comes in three preset sizes (sm/md/lg); pick by "
           "the consuming UI's container width.\",\n"
           "    \"All thumbnails share the canonical Norv dark palette declared in `palette` — "
           "match your surrounding UI to it (e.g. card bg `palette.canvas_bg`, accent links "
           "`palette.accent_teal_bright`) so thumbnails don't visually clash.\",\n"
           "    \"The dark canvas + 2.54 mm PCB grid + faint teal radial glow are baked into "
           "the SVGs (so they look correct standalone). If your container already provides "
           "those (e.g. PinScope), don't double up.\",\n"
           "    \"For 3D inspection: `norv-prism view library/U1/U1.step` opens the source STEP "
           "in an interactive viewer with measure tool + components browser.\",\n"
           "    \"For the interactive symbol with pin tooltips and group highlights, point a "
           "PinScope at library/U1/U1.kicad_sym.\",\n"
           "    \"If a thumbnail entry is `null` in this manifest, the source file (.kicad_sym / "
           ".kicad_mod / .step) wasn't present in the chip dir at render time. ferrow should "
           "populate it.\"\n"
           "  ]\n"
           "}";
}

class ManifestWriter : public ::testing::Test {
  protected:
    TempDir tmp;
    ChipSources chip;
    // Sets only the symbol and STEP sources, under a "U1" subdirectory, so each test adds just the
    // image and features files it needs.
    void SetUp() override {
        chip.mpn = "U1";
        chip.dir = tmp / "U1";
        put_file(chip.dir / "U1.kicad_sym", "(kicad_symbol_lib)");
        put_file(chip.dir / "U1.stp", "ISO-10303-21;");
        chip.sym = chip.dir / "U1.kicad_sym";
        chip.step = chip.dir / "U1.stp";
    }
};

// Puts a symbol preview, an untagged as-is PNG, which becomes md, an xdown lg PNG and a features
// file. Together they cover a filled vector entry, a null vector entry and both filled and empty
// 3D sizes.
TEST_F(ManifestWriter, WritesTheExactDocument) {
    put_file(chip.dir / "U1-symbol.svg", "<svg/>");
    put_file(chip.dir / "U1-3d-iso.png", "png");
    put_file(chip.dir / "U1-3d-iso-xdown-lg.png", "large");
    put_file(chip.dir / "U1-features.json",
             R"({"bbox_mm":{"x":[1,2],"y":[-0.5,0.0127],"z":[0,1e-7]}})");
    auto written = write_manifest(chip, kNow);
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(*written, chip.dir / "U1-thumbs.json");
    auto bytes = read_file(*written);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected_document());
}

// The fixture places no images, so all three thumbnails must be null even though symbol and STEP
// sources are recorded.
TEST_F(ManifestWriter, AbsentThumbnailsAreNullOnTheirKeyLine) {
    std::string text = serialize_manifest(build_manifest(chip, kNow));
    EXPECT_NE(text.find("\n  \"thumbnails\": {\n    \"symbol\": null,\n    \"footprint\": null,\n"
                        "    \"threeD\": null\n  },\n"),
              std::string::npos)
        << text;
    // The file ends at the closing brace, with no line break after it.
    EXPECT_EQ(text.back(), '}');
}

TEST_F(ManifestWriter, RewritingChangesOnlyTheTimestamp) {
    put_file(chip.dir / "U1-3d-iso.png", "png");
    ASSERT_TRUE(write_manifest(chip, kNow));
    std::string first = *read_file(manifest_path(chip));
    // Twenty-five hours after 13:05:09 on the leap day is 14:05:09 on March 1.
    ASSERT_TRUE(write_manifest(chip, kNow + std::chrono::hours(25)));
    std::string second = *read_file(manifest_path(chip));
    ASSERT_NE(first, second);
    const std::string old_stamp = "\"2024-02-29T13:05:09Z\"";
    // Replacing the old stamp in the first file must give exactly the second file, so nothing else
    // may depend on the time.
    const std::string new_stamp = "\"2024-03-01T14:05:09Z\"";
    first.replace(first.find(old_stamp), old_stamp.size(), new_stamp);
    EXPECT_EQ(first, second);
}

// Pointing the chip at a directory that was never created makes the write fail.
TEST_F(ManifestWriter, WriteErrorIsTheSystemMessageAlone) {
    chip.dir = tmp / "missing";
    auto written = write_manifest(chip, kNow);
    ASSERT_FALSE(written);
    // The error carries the system message alone, not the path or a prefix.
    EXPECT_EQ(written.error().message, "No such file or directory");
}

// Parsing the pretty file into the sorted Json type must give the same value as the sorted
// builder, so both forms hold the same members.
TEST_F(ManifestWriter, SortedFormHasTheSameContentInByteOrder) {
    put_file(chip.dir / "U1-3d-iso.png", "png");
    put_file(chip.dir / "U1-features.json", R"({"bbox_mm":{"x":[1,2],"y":[3,4],"z":[5,6]}})");
    Manifest m = build_manifest(chip, kNow);
    Json sorted = manifest_sorted_json(m);
    auto reparsed = json_parse(serialize_manifest(m));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(sorted, *reparsed);
    std::string compact = json_write(sorted);
    // The sorted form orders keys by bytes. "generatedAtIso" comes before "generatedBy" because
    // 'A' sorts below 'B', and it leads the whole object.
    EXPECT_TRUE(compact.starts_with(R"({"generatedAtIso":"2024-02-29T13:05:09Z","generatedBy":)"))
        << compact;
    EXPECT_LT(compact.find(R"("hints":)"), compact.find(R"("mpn":)"));
    // In the compact output, integral box numbers keep their ".0".
    EXPECT_NE(compact.find(R"("bboxMm":[[1.0,2.0],[3.0,4.0],[5.0,6.0]])"), std::string::npos);
}

}  // namespace
}  // namespace pelgrin
