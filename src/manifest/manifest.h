#pragma once
// The content of "{mpn}-thumbs.json": which preview images a chip has, in which sizes and
// poses, the colours they are drawn in and where to hand off for the full-fidelity view.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/chip.h"

namespace pelgrin {

struct FullFidelity {
    std::string tool;
    std::string command;
    std::string description;
};

struct VectorThumbnail {
    std::string format;  // "svg"
    std::string path;    // file name only
    std::uint64_t size_bytes = 0;
    FullFidelity full_fidelity;
};

struct SizedImage {
    std::string path;  // file name only
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t size_bytes = 0;

    bool operator==(const SizedImage&) const = default;
};

struct SizeSet {
    std::optional<SizedImage> sm;
    std::optional<SizedImage> md;
    std::optional<SizedImage> lg;

    bool operator==(const SizeSet&) const = default;
};

struct OrientationEntry {
    std::string key;  // the service name: "asIs", "zDown", ...
    std::string label;
    std::string rotation;
    SizeSet sizes;
};

// Pairs of x, y and z, each as read from the features file (normally minimum and maximum).
using BoundingBox = std::array<std::array<double, 2>, 3>;

struct ThreeDThumbnail {
    std::string format;  // "png"
    std::string pose;    // "iso"
    SizeSet iso;         // the asIs sizes again
    std::array<OrientationEntry, 6> orientations;
    std::optional<BoundingBox> bbox_mm;
    std::optional<BoundingBox> bbox_mils;
    FullFidelity full_fidelity;
};

struct Thumbnails {
    std::optional<VectorThumbnail> symbol;
    std::optional<VectorThumbnail> footprint;
    std::optional<ThreeDThumbnail> three_d;
};

struct PaletteColour {
    std::string_view name;
    std::string_view value;
};

using Palette = std::array<PaletteColour, 19>;

inline constexpr Palette kPalette = {{
    {"canvasBg", "#0d1117"},          {"bodyFill", "#1a2332"},
    {"bodyFillGrad", "#141c27"},      {"bodyStroke", "#30363d"},
    {"pinWire", "#4a5568"},           {"pinName", "#ffffff"},
    {"pinNumber", "#8b949e"},         {"groupLabel", "#E6B450"},
    {"groupLabelHover", "#FFD180"},   {"accentTeal", "#00b8b0"},
    {"accentTealBright", "#00e6dc"},  {"padFill", "#C83434"},
    {"padStroke", "#ef5350"},         {"padNumber", "#ffffff"},
    {"courtyard", "#FF26E2"},         {"silkscreen", "#00cccc"},
    {"fabOutline", "#6e7681"},        {"gridLine", "rgba(255,255,255,0.025)"},
    {"glow", "rgba(0,184,176,0.06)"},
}};

struct Manifest {
    std::string mpn;
    std::string generated_by;          // "pelgrin"
    std::string generated_by_version;  // "0.6.0"
    std::string generated_at_iso;
    Palette palette = kPalette;
    Thumbnails thumbnails;
    std::vector<std::string> hints;
};

using ManifestClock = std::chrono::system_clock;

// Looks at the chip directory as it is now (which images exist, their sizes, the features
// file) and writes nothing. Never fails: what is missing or unreadable becomes null or 0.
Manifest build_manifest(const ChipSources& chip);
Manifest build_manifest(const ChipSources& chip, ManifestClock::time_point now);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; any time before the epoch gives "1970-01-01T00:00:00Z".
std::string iso_utc_timestamp(ManifestClock::time_point now);

// The box from the text of a features file, when "bbox_mm" holds x, y and z pairs of numbers.
std::optional<BoundingBox> bounding_box_from_features(std::string_view text);

// Millimetres to mils with two decimals, halves rounded away from zero.
double mm_to_mils(double mm);

}  // namespace pelgrin
