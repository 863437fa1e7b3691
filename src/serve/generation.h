#pragma once
// Starting a generation and the render worker that fills its slots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "library/chip.h"

namespace pelgrin {

// The operations a worker calls into the render modules. The program uses the real ones; tests
// may substitute their own. A generation takes a copy when it starts.
struct RenderSteps {
    std::function<Status(const std::filesystem::path& step, const std::filesystem::path& png,
                         std::string_view up_axis, std::uint32_t width, std::uint32_t height,
                         std::string_view mpn)>
        render_iso_png;
    std::function<Status(const std::filesystem::path& source, const std::filesystem::path& target)>
        key_transparent_icon;
    std::function<void(const std::filesystem::path& step, const ChipSources& chip)>
        ensure_features_file;
    std::function<Status(const ChipSources& chip, const std::filesystem::path& step)>
        render_variants;
};
RenderSteps& render_steps();

// Builds the slot list, installs the new session (superseding any earlier one) and, when there
// is anything to render, starts a detached worker for it.
void start_generation(std::string_view source, std::string_view name,
                      const std::filesystem::path& dir, const ChipSources& chip);

}  // namespace pelgrin
