#pragma once
// PNG fixtures for tests: encode images of any colour type and bit depth from raw samples, decode
// any PNG to 8-bit RGBA for comparisons, and build hand-made (possibly hostile) chunk streams.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelgrin::testing {

// libpng's colour type numbers.
enum class PngColor : int { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgba = 6 };

struct RawPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColor color = PngColor::rgb;
    int bit_depth = 8;
    // Rows as stored, top to bottom, each packed to (width × channels × bit_depth + 7) / 8 bytes;
    // 16-bit samples big-endian.
    std::vector<std::uint8_t> rows;
    std::vector<std::array<std::uint8_t, 3>> palette;  // for PngColor::palette
};

// Earlier name, still used by some tests.
using PngSpec = RawPng;

// Encodes a PNG; throws std::runtime_error on a malformed raw.
std::string encode_png(const RawPng& raw);
// Shorthands for 8-bit images from interleaved samples.
std::string encode_rgb(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgb);
std::string encode_rgba(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba);

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4
    std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Decodes any PNG to 8-bit RGBA; nothing when the bytes are not a readable PNG.
std::optional<RgbaImage> decode_png(std::string_view bytes);

// Facts read from the stored chunks without decoding.
struct PngFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    std::vector<std::string> chunk_types;  // in file order
    std::vector<int> filters;              // filter byte of every row (non-interlaced only)
};
std::optional<PngFacts> png_facts(std::string_view bytes);

// One chunk with its length and CRC: building block for hand-made PNGs.
std::string png_chunk(std::string_view type, std::string_view data);
// The 8-byte signature.
std::string png_signature();
// An IHDR payload.
std::string ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type,
                      int interlace = 0);

// A picture like the service's renders: a light-grey background (235, 235, 235) with a darker
// filled shape in the middle and a soft edge, RGB.
std::vector<std::uint8_t> render_like_pixels(std::uint32_t width, std::uint32_t height);
std::string render_like_png(std::uint32_t width, std::uint32_t height);

}  // namespace pelgrin::testing
