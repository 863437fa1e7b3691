/*
 * Turns an 8-bit RGB or RGBA PNG into an RGBA PNG whose alpha grows with each pixel's colour
 * distance from a background key. key_transparent_icon decodes the whole frame into memory. It
 * takes the key as the per-channel median of four pixels inset two from the corners, then streams
 * the rows through key_row to libpng's writer. Key and samples are both doubled, so a squared
 * distance indexes alpha_table with integers only. Each libpng step that can fail runs in a small
 * helper with its own setjmp, and on_png_error leaves libpng's text in the shared PngMessage
 * before jumping back.
 */
#include "render_3d/transparent_icon.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pelgrin {

namespace {

// Caps both a single chunk allocation and the decoded frame (row_bytes × height). A 60000×60000
// RGB header has 180000-byte rows, so any height above 372 is refused.
constexpr std::size_t kDecodeLimit = 64u * 1024 * 1024;
// Sizes of the stdio buffers given to setvbuf for the source and target files.
constexpr std::size_t kReadBuffer = 32 * 1024;
constexpr std::size_t kWriteBuffer = 8 * 1024;

// Alpha for a squared distance, with every value doubled so that a key ending in .5 stays
// integral: the argument is (2d)². Entries cover 4·16² … 4·44²; below is 0, above is 255.
constexpr int kNear4 = 4 * 16 * 16;
constexpr int kFar4 = 4 * 44 * 44;

const std::array<std::uint8_t, kFar4>& alpha_table() {
    // Built once, on first use. Example: distance 30 gives d4 = 3600, d = 30, (30 − 16) / 28 =
    // 0.5, and 127.5 rounds to 128. Distance 17 gives 1/28 × 255 ≈ 9.1, so 9. Every d4 below 4·16²
    // clamps to 0.
    static const std::array<std::uint8_t, kFar4> table = [] {
        std::array<std::uint8_t, kFar4> t{};
        for (int d4 = 0; d4 < kFar4; ++d4) {
            double d = std::sqrt(static_cast<double>(d4) * 0.25);  // exactly √((r−kr)²+…)
            double a = std::clamp((d - 16.0) / 28.0, 0.0, 1.0);
            t[d4] = static_cast<std::uint8_t>(std::round(a * 255.0));  // halves away from zero
        }
        return t;
    }();
    return table;
}

// libpng reports errors through longjmp. The frames that call setjmp below hold only trivially
// destructible locals, so nothing is skipped when libpng jumps back into them.
struct PngMessage {
    char text[200];
};

// Copies libpng's message, cut to 199 characters, into the PngMessage given at creation. It then
// jumps back to the innermost setjmp, so that helper returns false and the caller reports
// message.text.
void on_png_error(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}
// Warnings are dropped and never stop decoding.
void on_png_warning(png_structp, png_const_charp) {}

// png_read_update_info applies the requested transformations to info. It must therefore come after
// png_set_interlace_handling and before the caller queries rowbytes.
bool read_header(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// rows must hold one pointer per image row, each to at least rowbytes bytes.
bool read_frame(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// Always emits 8-bit, non-interlaced RGBA with the Sub filter on every row and the fastest zlib
// level; the tests check the filter of each row.
bool write_header(png_structp png, png_infop info, std::FILE* file, png_uint_32 width,
                  png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    return true;
}

struct Key {
    int r2, g2, b2;  // twice the key, so a median ending in .5 is a whole number
};

// Doubling keeps half keys exact: a sample of 100 against a key of 100.5 (r2 = 201) gives dr = −1.
// RGB is copied unchanged, and for RGBA input the channels stride skips the source alpha. Alpha
// depends only on distance, and a d4 at or past kFar4 (distance ≥ 44) is fully opaque.
void key_row(const png_byte* src, int channels, png_uint_32 width, const Key& key, png_byte* out) {
    const auto& alpha = alpha_table();
    for (png_uint_32 x = 0; x < width; ++x, src += channels, out += 4) {
        int dr = 2 * src[0] - key.r2, dg = 2 * src[1] - key.g2, db = 2 * src[2] - key.b2;
        int d4 = dr * dr + dg * dg + db * db;
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out[3] = d4 >= kFar4 ? 255 : alpha[d4];
    }
}

// out_row must hold width × 4 bytes and is reused for every row.
bool write_data(png_structp png, png_const_bytep const* rows, int channels, png_uint_32 width,
                png_uint_32 height, const Key* key, png_bytep out_row) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        key_row(rows[y], channels, width, *key, out_row);
        png_write_row(png, out_row);
    }
    return true;
}

bool write_end(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

// Closes the file whenever a File goes out of scope, on every return path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Own the libpng structures; the destructors release them on every return, early failures
// included.
struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, &info, nullptr); }
};
struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, &info); }
};

// Sorts the values and adds the middle two, which is twice the median. Corners 0, 200, 200, 200
// give 200 + 200 = 400, so a single odd corner does not move the key.
int median2(std::array<int, 4> v) {
    std::sort(v.begin(), v.end());
    return v[1] + v[2];
}

const char* color_type_name(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY:
            return "Grayscale";
        case PNG_COLOR_TYPE_PALETTE:
            return "Indexed";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return "GrayscaleAlpha";
        case PNG_COLOR_TYPE_RGB:
            return "Rgb";
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return "Rgba";
    }
    return "Unknown";
}

}  // namespace

Status key_transparent_icon(const std::filesystem::path& source_png,
                            const std::filesystem::path& target_png) {
    // The stream buffers are declared first so that they outlive their streams.
    std::vector<char> in_buffer(kReadBuffer);
    std::vector<char> out_buffer(kWriteBuffer);
    File in(std::fopen(source_png.c_str(), "rb"));
    if (!in) return fail(Error(os_error_text(errno)).context("open " + source_png.string()));
    std::setvbuf(in.get(), in_buffer.data(), _IOFBF, in_buffer.size());

    PngMessage message{};
    ReadStruct r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    if (r.png != nullptr) r.info = png_create_info_struct(r.png);
    // If creating the read struct failed, info is still null, so this one check covers both
    // allocations.
    if (r.info == nullptr) return fail(Error("out of memory").context("read png header"));
    png_set_chunk_malloc_max(r.png, kDecodeLimit);

    if (!read_header(r.png, r.info, in.get())) {
        return fail(Error(message.text).context("read png header"));
    }
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    const int color_type = png_get_color_type(r.png, r.info);
    const int bit_depth = png_get_bit_depth(r.png, r.info);
    const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);
    // A row_bytes of zero would divide by zero. Dividing instead of multiplying keeps row_bytes ×
    // height from overflowing while still bounding the frame by kDecodeLimit.
    if (row_bytes == 0 || height > kDecodeLimit / row_bytes) {
        return fail(Error("image of " + std::to_string(width) + "×" + std::to_string(height) +
                          " pixels exceeds the decoder's memory limit of " +
                          std::to_string(kDecodeLimit) + " bytes")
                        .context("read png header"));
    }

    // The whole frame is decoded before anything is written, because the key depends on samples
    // from the bottom rows.
    std::vector<png_byte> frame(row_bytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = frame.data() + y * row_bytes;
    if (!read_frame(r.png, rows.data())) {
        return fail(Error(message.text).context("decode png frame"));
    }
    // The source is closed once decoded and before the target is opened; everything after this
    // works from frame.
    in.reset();

    int channels = 0;
    // Colour type and depth are checked only after the frame has decoded, so a corrupt file of an
    // unsupported type fails at decoding first.
    if (color_type == PNG_COLOR_TYPE_RGB) {
        channels = 3;
    } else if (color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        channels = 4;
    } else {
        return fail(std::string("unexpected iso PNG color type ") + color_type_name(color_type));
    }
    // Sixteen-bit samples would be read as pairs of bytes; such renders are refused rather than
    // misread.
    if (bit_depth != 8) {
        return fail("unsupported iso PNG bit depth " + std::to_string(bit_depth) + " (8 expected)");
    }
    // The corners are sampled two pixels in from each edge.
    if (width < 5 || height < 5) {
        return fail("iso PNG of " + std::to_string(width) + "×" + std::to_string(height) +
                    " pixels is too small to key (at least 5×5 needed)");
    }

    // With width ≥ 5, width − 3 is at least 2, so every sample lies inside the image; at 5×5 all
    // four are the same pixel. i / 2 picks the row and i % 2 the column, and corners is stored per
    // channel for median2.
    const png_uint_32 xs[2] = {2, width - 3};
    const png_uint_32 ys[2] = {2, height - 3};
    std::array<std::array<int, 4>, 3> corners{};
    for (int i = 0; i < 4; ++i) {
        const png_byte* p = rows[ys[i / 2]] + static_cast<std::size_t>(xs[i % 2]) * channels;
        for (int c = 0; c < 3; ++c) corners[c][i] = p[c];
    }
    const Key key{median2(corners[0]), median2(corners[1]), median2(corners[2])};

    // The target is opened only after the source has decoded and passed every check.
    File out(std::fopen(target_png.c_str(), "wb"));
    if (!out) return fail(Error(os_error_text(errno)).context("create " + target_png.string()));
    std::setvbuf(out.get(), out_buffer.data(), _IOFBF, out_buffer.size());

    WriteStruct w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) return fail(Error("out of memory").context("write png header"));
    if (!write_header(w.png, w.info, out.get(), width, height)) {
        return fail(Error(message.text).context("write png header"));
    }
    std::vector<png_byte> out_row(static_cast<std::size_t>(width) * 4);
    if (!write_data(w.png, rows.data(), channels, width, height, &key, out_row.data())) {
        return fail(Error(message.text).context("write png data"));
    }
    write_end(w.png, w.info);  // a failure here is not reported
    return {};
}

}  // namespace pelgrin
