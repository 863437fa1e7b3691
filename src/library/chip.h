#pragma once
// The chip library: where it is, how a chip and its sources are found, and the name of every
// file a chip directory holds.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render_3d/orientation.h"

namespace pelgrin {

namespace fs = std::filesystem;

struct ChipSources {
    std::string mpn;  // exactly as supplied
    fs::path dir;
    std::optional<fs::path> sym;
    std::optional<fs::path> mod;
    std::optional<fs::path> step;
    bool pending = false;
};

enum class SizePreset { sm, md, lg };

struct SizeInfo {
    SizePreset value;
    std::string_view name;    // "sm", "md", "lg"
    std::string_view suffix;  // "-sm", "", "-lg"
    std::uint32_t width;
    std::uint32_t height;
};

// Preset order: sm, md, lg.
inline constexpr std::array<SizeInfo, 3> kSizes = {{
    {SizePreset::sm, "sm", "-sm", 160, 120},
    {SizePreset::md, "md", "", 320, 240},
    {SizePreset::lg, "lg", "-lg", 800, 600},
}};

inline constexpr const SizeInfo& info(SizePreset s) { return kSizes[static_cast<size_t>(s)]; }

inline constexpr std::string_view kPendingMarker = ".thumb-pending";
inline constexpr std::string_view kErrorsMarker = ".thumb-errors.json";
inline constexpr std::string_view kDefaultLibraryRoot = "/home/norv/project/ferrow/library";

// FERROW_LIBRARY when set and valid text (even empty), else the fixed default. Read every call.
fs::path library_root();

// The chip directory of `mpn` under the library root, or "chip not in library: {dir}".
Result<ChipSources> locate_chip(std::string_view mpn);

// The record of any directory (a dashboard session), `name` standing for the MPN; pending false.
ChipSources chip_from_dir(const fs::path& dir, std::string_view name);

// Names of the chip directories under the root, sorted by bytes. A missing root gives an empty
// list; an unreadable one gives the operating system's error text.
Result<std::vector<std::string>> list_chip_names();

// "{mpn}-3d-iso{o}{s}.png"
fs::path iso_png_path(const ChipSources& chip, Orientation o, SizePreset size);
// "{mpn}-3d-iso{o}-icon.png"
fs::path icon_png_path(const ChipSources& chip, Orientation o);
// "{mpn}-symbol.svg"
fs::path symbol_svg_path(const ChipSources& chip);
// "{mpn}-footprint.svg"
fs::path footprint_svg_path(const ChipSources& chip);

// Markers live in the library root joined with the MPN as typed.
fs::path pending_marker_path(std::string_view mpn);
fs::path errors_marker_path(std::string_view mpn);

}  // namespace pelgrin
