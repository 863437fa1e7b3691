#include "render_3d/orientation.h"

#include <string>

#include "base/files.h"
#include "base/json_write.h"
#include "base/text.h"

namespace pelgrin {

Orientation resolve_chosen_orientation(const std::filesystem::path& chip_dir) {
    auto text = read_file(chip_dir / "info.json");
    if (!text) return Orientation::asIs;
    auto doc = json_parse(*text);
    if (!doc || !doc->is_object()) return Orientation::asIs;
    auto it = doc->find("chosen_up_axis");
    if (it == doc->end() || !it->is_string()) return Orientation::asIs;
    // Full Unicode lower-casing gives the same answers here: no non-ASCII character lower-cases
    // to a text made only of the ASCII letters and signs compared below.
    std::string v = ascii_lower(it->get<std::string>());
    if (v == "y" || v == "yup" || v == "+y") return Orientation::yUp;
    if (v == "-y" || v == "ydown") return Orientation::yDown;
    if (v == "x" || v == "xup" || v == "+x") return Orientation::xUp;
    if (v == "-x" || v == "xdown") return Orientation::xDown;
    if (v == "-z" || v == "zdown") return Orientation::zDown;
    return Orientation::asIs;
}

}  // namespace pelgrin
