#pragma once
// The six poses every chip is rendered in, always listed and processed in this order.

#include <array>
#include <filesystem>
#include <string_view>

namespace pelgrin {

enum class Orientation { asIs, zDown, yUp, yDown, xUp, xDown };

struct OrientationInfo {
    Orientation value;
    std::string_view service_name;  // upAxis query value and manifest key
    std::string_view file_suffix;   // "" for asIs, "-zdown", ...
    std::string_view short_label;   // dashboard: "as-is", "Z-down", ...
    std::string_view label;         // manifest: "as-is (Z-up canonical)", ...
    std::string_view rotation;      // manifest: "identity", "R_x(π)", ...
};

inline constexpr std::array<OrientationInfo, 6> kOrientations = {{
    {Orientation::asIs, "asIs", "", "as-is", "as-is (Z-up canonical)", "identity"},
    {Orientation::zDown, "zDown", "-zdown", "Z-down", "Z-down (R_x(π))", "R_x(π)"},
    {Orientation::yUp, "yUp", "-yup", "Y-up", "Y-up (R_x(+π/2))", "R_x(+π/2)"},
    {Orientation::yDown, "yDown", "-ydown", "Y-down", "Y-down (R_x(-π/2))", "R_x(-π/2)"},
    {Orientation::xUp, "xUp", "-xup", "X-up", "X-up (R_y(-π/2))", "R_y(-π/2)"},
    {Orientation::xDown, "xDown", "-xdown", "X-down", "X-down (R_y(+π/2))", "R_y(+π/2)"},
}};

inline constexpr const OrientationInfo& info(Orientation o) {
    return kOrientations[static_cast<size_t>(o)];
}

// The chip's chosen pose from "info.json" (member "chosen_up_axis"); asIs when there is none.
Orientation resolve_chosen_orientation(const std::filesystem::path& chip_dir);

}  // namespace pelgrin
