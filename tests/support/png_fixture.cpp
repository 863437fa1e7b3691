/*
 * Builds and inspects PNG bytes for tests. encode_png lays out row pointers and the palette, then
 * hands them to write_png_rows, the one frame libpng may longjmp out of, which gathers output into
 * a string through on_write. decode_png uses libpng's simplified reader to turn any PNG into 8-bit
 * RGBA. png_facts walks the chunks itself without libpng, and uses zlib only to inflate the joined
 * IDAT data for per-row filter bytes. png_chunk, png_signature and ihdr_data let tests assemble
 * chunk streams by hand, and render_like_pixels draws the picture that render_like_png encodes.
 */
#include "png_fixture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace pelgrin::testing {

namespace {

// Gives the samples per pixel for each colour type; a palette pixel counts as one index sample.
int channels_of(PngColor c) {
    switch (c) {
        case PngColor::gray:
            return 1;
        case PngColor::rgb:
            return 3;
        case PngColor::palette:
            return 1;
        case PngColor::gray_alpha:
            return 2;
        case PngColor::rgba:
            return 4;
    }
    return 0;
}

// libpng write callback: the io pointer is the std::string given to png_set_write_fn, so each
// block libpng writes is appended to it.
void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
void on_flush(png_structp) {}

// Only trivially destructible locals live in this frame: libpng leaves it through longjmp.
bool write_png_rows(png_structp png, png_infop info, const RawPng& raw, std::string* out,
                    png_bytep* row_pointers, png_colorp palette) {
    // On any libpng error, control jumps back here with setjmp returning nonzero, so the function
    // reports false rather than throwing through libpng frames.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, &on_write, &on_flush);
    // The enum values equal libpng's colour type numbers, so the cast passes them through
    // unchanged.
    png_set_IHDR(png, info, raw.width, raw.height, raw.bit_depth, static_cast<int>(raw.color),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (raw.color == PngColor::palette) {
        png_set_PLTE(png, info, palette, static_cast<int>(raw.palette.size()));
    }
    png_write_info(png, info);
    png_write_image(png, row_pointers);
    png_write_end(png, info);
    return true;
}

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and IHDR fields.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void put32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

}  // namespace

std::string encode_png(const RawPng& raw) {
    // Packed bytes per row, with a partial byte rounded up: width 5 gray at bit depth 1 gives
    // (5·1·1+7)/8 = 1 byte, and width 3 rgba at 16 bits gives (3·4·16+7)/8 = 24.
    std::size_t row_bytes =
        (static_cast<std::size_t>(raw.width) * channels_of(raw.color) * raw.bit_depth + 7) / 8;
    // Checked before libpng sees the rows, because libpng reads row_bytes from every row pointer
    // whatever the buffer's real length.
    if (raw.rows.size() != row_bytes * raw.height) {
        throw std::runtime_error("encode_png: sample buffer has the wrong size");
    }
    std::vector<png_bytep> rows(raw.height);
    for (std::uint32_t y = 0; y < raw.height; ++y) {
        rows[y] = const_cast<png_bytep>(raw.rows.data() + y * row_bytes);
    }
    std::vector<png_color> palette;
    for (const auto& c : raw.palette) palette.push_back(png_color{c[0], c[1], c[2]});

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // rows, palette and out live in this frame, so they outlive a longjmp inside write_png_rows.
    bool ok = write_png_rows(png, info, raw, &out, rows.data(), palette.data());
    // Runs on both success and failure, so the libpng structs are released before any throw.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("encode_png: libpng refused the image");
    return out;
}

std::string encode_rgb(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgb) {
    return encode_png(RawPng{width, height, PngColor::rgb, 8, rgb, {}});
}

std::string encode_rgba(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba) {
    return encode_png(RawPng{width, height, PngColor::rgba, 8, rgba, {}});
}

std::optional<RgbaImage> decode_png(std::string_view bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Asking for RGBA makes libpng convert any colour type and bit depth to 8-bit RGBA, four bytes
    // per pixel.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed back to back; on failure the image is freed here before
    // nothing is returned.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<PngFacts> png_facts(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(0, 8) != png_signature()) return std::nullopt;
    PngFacts facts;
    std::string idat;
    std::size_t pos = 8;
    // Each chunk takes 12 bytes for length, type and CRC around its data. Trailing bytes shorter
    // than that are ignored, and CRCs are never checked, so hand-made chunks with bad CRCs are
    // still listed.
    while (pos + 12 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        std::uint32_t length = be32(p);
        // A length that runs past the end makes the whole stream unreadable, rather than returning
        // facts gathered so far.
        if (pos + 12 + length > bytes.size()) return std::nullopt;
        std::string type(bytes.substr(pos + 4, 4));
        std::string_view data = bytes.substr(pos + 8, length);
        facts.chunk_types.push_back(type);
        // Only a 13-byte IHDR is read; a later IHDR overwrites the values of an earlier one.
        if (type == "IHDR" && length == 13) {
            const auto* d = reinterpret_cast<const unsigned char*>(data.data());
            facts.width = be32(d);
            facts.height = be32(d + 4);
            facts.bit_depth = d[8];
            facts.color_type = d[9];
            facts.interlace = d[12];
        } else if (type == "IDAT") {
            // IDAT payloads are joined because one zlib stream may be split across several chunks.
            idat.append(data);
        }
        pos += 12 + length;
    }
    // Filter bytes are read only for non-interlaced images with a nonzero width, since interlaced
    // passes have rows of differing lengths.
    if (facts.interlace == 0 && facts.width > 0) {
        // Channels indexed by PNG colour type; zero entries cover types with no defined channel
        // count.
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        int channels = facts.color_type <= 6 ? kChannels[facts.color_type] : 0;
        // Each stored row begins with one filter byte: width 4 rgb at 8 bits gives 1 + 12 = 13
        // bytes.
        std::size_t row =
            1 + (static_cast<std::size_t>(facts.width) * channels * facts.bit_depth + 7) / 8;
        std::string raw(row * facts.height, '\0');
        uLongf raw_len = raw.size();
        // Filters are recorded only when inflating yields exactly height full rows; otherwise the
        // list stays empty while the other facts are still returned.
        if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()) == Z_OK &&
            raw_len == raw.size()) {
            for (std::uint32_t y = 0; y < facts.height; ++y) {
                facts.filters.push_back(static_cast<unsigned char>(raw[y * row]));
            }
        }
    }
    return facts;
}

// The length field covers only the data, while the CRC covers both type and data; crc32 reads four
// bytes of type.
std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    put32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::string png_signature() {
    return std::string("\x89PNG\r\n\x1a\n", 8);
}

std::string ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type,
                      int interlace) {
    std::string out;
    put32(out, width);
    put32(out, height);
    out.push_back(static_cast<char>(bit_depth));
    out.push_back(static_cast<char>(color_type));
    // Compression method and filter method are both written as 0, the only values the PNG standard
    // defines.
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<char>(interlace));
    return out;
}

std::vector<std::uint8_t> render_like_pixels(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 3);
    const double cx = width / 2.0, cy = height / 2.0;
    // The radii are 30% of each side, so a 100×50 image gets an ellipse with radii 30 and 15,
    // centred at (50, 25).
    const double rx = width * 0.3, ry = height * 0.3;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Pixel centres are scaled so that a distance of 1 lies on the ellipse boundary.
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            // 0 inside the shape, 1 on the background, a ramp of about two pixels between.
            double edge = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry) / 2.0;
            // Adding 0.5 centres the ramp on the boundary; for 100×50, edge = (d − 1)·7.5, so t
            // climbs from 0 to 1 as d goes from about 0.933 to 1.067.
            double t = std::clamp(edge + 0.5, 0.0, 1.0);
            // A little shading inside so the shape is not flat.
            double shade = 0.8 + 0.2 * (static_cast<double>(y) / height);
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 3];
            // With t = 1 every channel is 235, the grey background; with t = 0 and shade 0.8 the
            // pixel is (48, 72, 112).
            p[0] = static_cast<std::uint8_t>(std::lround(235 * t + 60 * shade * (1 - t)));
            p[1] = static_cast<std::uint8_t>(std::lround(235 * t + 90 * shade * (1 - t)));
            p[2] = static_cast<std::uint8_t>(std::lround(235 * t + 140 * shade * (1 - t)));
        }
    }
    return px;
}

std::string render_like_png(std::uint32_t width, std::uint32_t height) {
    return encode_rgb(width, height, render_like_pixels(width, height));
}

}  // namespace pelgrin::testing
