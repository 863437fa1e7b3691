#pragma once
// What a dashboard generation shows: the ordered icon slots and the render jobs behind them.

#include <filesystem>
#include <vector>

#include "library/chip.h"
#include "render_3d/orientation.h"
#include "serve/session.h"

namespace pelgrin {

struct RenderJob {
    std::string id;  // the "3d" slot it fills
    std::filesystem::path output;
    SizePreset size;
    Orientation orientation;
};

inline constexpr std::string_view kNoStepError = "no .step in the source";

// Sizes in the order a generation renders them: md first.
inline constexpr std::array<SizePreset, 3> kGenerationSizes = {SizePreset::md, SizePreset::sm,
                                                               SizePreset::lg};

struct GenerationPlan {
    std::vector<Slot> slots;      // the 24 orientation slots
    std::vector<RenderJob> jobs;  // 18 when the chip has a STEP model, else none
};

// Orientation slots (icon, then md, sm, lg per orientation): pending with jobs when the chip has
// a STEP model, skipped otherwise.
GenerationPlan plan_generation(const ChipSources& chip);

// The name-lasered slots then the outline slots found in the chip directory, all "done".
std::vector<Slot> collect_variant_slots(const ChipSources& chip);

std::string icon_slot_id(Orientation o);

}  // namespace pelgrin
