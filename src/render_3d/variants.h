#pragma once
// Outline drawings and name-embossed variants of a chip's model, asked of the service and stored
// in the chip directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "library/chip.h"

namespace pelgrin {

Status request_outlines(const ChipSources& chip, std::string_view step_bytes,
                        std::string_view up_axis, std::optional<std::string_view> name,
                        std::string_view suffix, std::uint32_t rotation);

Status request_name_emboss(const ChipSources& chip, std::string_view step_bytes,
                           std::string_view up_axis, std::uint32_t rotation,
                           std::string_view suffix);

// Outlines and name-embossed variants in the chip's chosen orientation, then the chosen
// orientation's icon copied over the default icon.
Status render_variants(const ChipSources& chip, const std::filesystem::path& step_path);

}  // namespace pelgrin
