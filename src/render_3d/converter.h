#pragma once
// The local converter's features file ("{mpn}-features.json"), made once per chip.

#include <filesystem>

#include "library/chip.h"

namespace pelgrin {

// Runs `norv-cadmorph features STEP --out FILE` when the features file is missing. Never fails,
// reports nothing.
void ensure_features_file(const std::filesystem::path& step_path, const ChipSources& chip);

}  // namespace pelgrin
