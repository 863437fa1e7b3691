#pragma once
// Keys a service render into a transparent icon: the background colour (median of the four
// corners inset by two pixels) fades out over a distance of 16 to 44.

#include <filesystem>

#include "base/error.h"

namespace pelgrin {

Status key_transparent_icon(const std::filesystem::path& source_png,
                            const std::filesystem::path& target_png);

}  // namespace pelgrin
