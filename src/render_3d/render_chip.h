#pragma once
// One chip's complete 3D set: six orientations (md render + icon), features file, variants.

#include "base/error.h"
#include "library/chip.h"

namespace pelgrin {

// Success, or the first failure met.
Status render_chip_3d(const ChipSources& chip);

}  // namespace pelgrin
