#include "render_3d/converter.h"

#include "base/process.h"

namespace pelgrin {

void ensure_features_file(const std::filesystem::path& step_path, const ChipSources& chip) {
    const std::filesystem::path features = chip.dir / (chip.mpn + "-features.json");
    std::error_code ec;
    // Anything already at the path, even a dangling link, counts: the file is never refreshed.
    if (std::filesystem::symlink_status(features, ec).type() !=
        std::filesystem::file_type::not_found) {
        if (!ec) return;
    }
    (void)run_captured("norv-cadmorph",
                       {"features", step_path.string(), "--out", features.string()});
}

}  // namespace pelgrin
