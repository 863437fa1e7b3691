#pragma once
// One chip brought up to date: render its 3D set, settle the markers, rewrite the manifest.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "library/chip.h"

namespace pelgrin {

struct ChipJobResult {
    std::string mpn;
    std::vector<std::pair<std::string, std::string>> errors;  // (kind, message) in order met
    bool ok = false;
};

// The 3D render the job runs; render_chip_3d outside of tests.
using RenderChip3d = std::function<Status(const ChipSources&)>;

// An error only when the job could not finish: the chip is not in the library, or the pending
// marker could not be removed after a good render. A failed render is a result with ok false.
Result<ChipJobResult> run_chip_job(std::string_view mpn);
Result<ChipJobResult> run_chip_job(std::string_view mpn, const RenderChip3d& render);

// ".thumb-errors.json": one member per kind (the last message wins), pretty, no final newline.
std::string errors_file_text(const std::vector<std::pair<std::string, std::string>>& errors);

// "3d   → {path of the as-is medium image}"
std::string render_ok_line(const ChipSources& chip);

// Writes the manifest and reports it: "manifest → {path}" or "manifest write failed: {error}".
void write_and_report_manifest(const ChipSources& chip);

}  // namespace pelgrin
