#pragma once
// Facts read back from a finished image: format, pixel size, file size, transparency.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelgrin {

struct FileProbe {
    std::string format;  // "PNG" or "SVG"
    std::uint64_t sizeBytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool transparent = false;
    bool lightTile = false;  // only ever true for SVG
};

// Nothing when the file cannot be read or decoded.
std::optional<FileProbe> probe_file(const std::filesystem::path& path);

}  // namespace pelgrin
