#pragma once
// A small ferrow-style chip library of parametric, coloured package models, so that a fresh
// machine has real chips to render without any maker's files.

#include <TopoDS_Shape.hxx>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colored_step.h"
#include "model.h"

namespace cadmorph {

struct SamplePad {
    std::string number;
    double x = 0, y = 0;  // model coordinates (Y up); the footprint flips Y
    double w = 0, h = 0;
    double drill = 0;  // 0: surface-mount pad
};

struct SampleChip {
    std::string mpn;
    std::string package;  // "SOIC-8", ...
    TopoDS_Shape shape;   // compound of every solid
    std::vector<ColoredPart> parts;
    std::vector<SamplePad> pads;
    std::optional<std::string> chosen_up_axis;  // written to info.json when set
};

inline constexpr Rgb kBodyColor{0.13f, 0.13f, 0.14f};
inline constexpr Rgb kLeadColor{0.80f, 0.80f, 0.82f};
inline constexpr Rgb kMarkColor{0.88f, 0.88f, 0.86f};

// Every sample chip, in a fixed order.
std::vector<SampleChip> build_sample_chips();
// One of them by MPN; none for another name.
std::optional<SampleChip> build_sample_chip(std::string_view mpn);

// KiCad sources of one chip: a one-symbol library and a footprint, as s-expressions.
std::string sample_symbol_text(const SampleChip& chip);
std::string sample_footprint_text(const SampleChip& chip);

// Writes "{dir}/{mpn}/" for every chip: "{mpn}.step", "{mpn}.kicad_sym", "{mpn}.kicad_mod",
// ".thumb-pending" and, where the chip has one, "info.json". Returns the MPNs written.
Result<std::vector<std::string>> write_sample_library(const std::filesystem::path& dir);

}  // namespace cadmorph
