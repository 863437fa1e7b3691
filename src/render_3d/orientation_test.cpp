/*
 * Checks that the orientation table keeps its fixed order and text, and which "chosen_up_axis"
 * values in a chip's info.json pick which pose. In the cases here, a missing file, text that is
 * not JSON, a value of the wrong type, an unknown spelling and an empty string all give asIs.
 */
#include "render_3d/orientation.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

TEST(Orientations, SixInFixedOrder) {
    std::vector<std::string_view> names, suffixes;
    for (const auto& o : kOrientations) {
        names.push_back(o.service_name);
        suffixes.push_back(o.file_suffix);
        // info() indexes kOrientations by the enum's numeric value, so this holds only while each
        // row sits at its own enum's position. Comparing addresses checks that info() returns that
        // very row.
        EXPECT_EQ(&info(o.value), &o);
    }
    EXPECT_EQ(names,
              (std::vector<std::string_view>{"asIs", "zDown", "yUp", "yDown", "xUp", "xDown"}));
    EXPECT_EQ(suffixes,
              (std::vector<std::string_view>{"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"}));
    EXPECT_EQ(info(Orientation::yDown).label, "Y-down (R_x(-π/2))");
    EXPECT_EQ(info(Orientation::xDown).rotation, "R_y(+π/2)");
}

TEST(ChosenOrientation, ReadFromInfoJson) {
    struct Case {
        std::string json;  // empty: no info.json
        Orientation expected;
    };
    // Letter case does not matter ("YDOWN", "ZDown"), but nothing else is loosened: a leading
    // space or "Y-Up" gives asIs. "Z" and "zup" also give asIs, not zDown.
    const std::vector<Case> cases = {
        {"", Orientation::asIs},
        {"not json", Orientation::asIs},
        {R"({"other": "y"})", Orientation::asIs},
        {R"({"chosen_up_axis": 5})", Orientation::asIs},
        {R"(["y"])", Orientation::asIs},
        {R"({"chosen_up_axis": "+Y"})", Orientation::yUp},
        {R"({"chosen_up_axis": "yup"})", Orientation::yUp},
        {R"({"chosen_up_axis": "Y-Up"})", Orientation::asIs},
        {R"({"chosen_up_axis": " yup"})", Orientation::asIs},
        {R"({"chosen_up_axis": "-y"})", Orientation::yDown},
        {R"({"chosen_up_axis": "YDOWN"})", Orientation::yDown},
        {R"({"chosen_up_axis": "x"})", Orientation::xUp},
        {R"({"chosen_up_axis": "+x"})", Orientation::xUp},
        {R"({"chosen_up_axis": "-X"})", Orientation::xDown},
        {R"({"chosen_up_axis": "xdown"})", Orientation::xDown},
        {R"({"chosen_up_axis": "ZDown"})", Orientation::zDown},
        {R"({"chosen_up_axis": "-z"})", Orientation::zDown},
        {R"({"chosen_up_axis": "Z"})", Orientation::asIs},
        {R"({"chosen_up_axis": "zup"})", Orientation::asIs},
        {R"({"chosen_up_axis": ""})", Orientation::asIs},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps one case's info.json from being seen by the next.
        testing::TempDir dir;
        // An empty json string means the file is not written at all, so no case here can test an
        // empty info.json.
        if (!c.json.empty()) testing::put_file(dir / "info.json", c.json);
        EXPECT_EQ(resolve_chosen_orientation(dir.path()), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace pelgrin
