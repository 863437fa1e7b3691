/*
 * Reads back size and transparency facts from a finished SVG or PNG. probe_file picks a reader by
 * extension. SVGs are matched with regular expressions and text searches, not parsed as XML. PNGs
 * are decoded from memory through libpng, with errors turned into a longjmp back to decode_png, so
 * any broken file yields an empty result instead of a message.
 */
#include "serve/file_probe.h"

#include <png.h>
#include <re2/re2.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace pelgrin {

namespace {

bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// The whole string must parse as a number. "1.2.3" fails because strtod stops at the second dot,
// and an empty string fails outright.
std::optional<double> parse_decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

// Rounds halves away from zero, so 10.5 gives 11 and 3.5 gives 4. Zero, negative values and NaN
// give 0, since !(r > 0) holds for all of them, and anything at or above 2^32-1 is clamped to that
// maximum.
std::uint32_t whole_units(double v) {
    double r = std::round(v);  // halves away from zero
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// The size comes from the third and fourth viewBox numbers. If either fails to parse, it comes
// from the first width and height attributes instead. Those patterns are unanchored, so
// "stroke-width" can match first.
std::optional<FileProbe> probe_svg(const std::filesystem::path& path, std::uint64_t size) {
    auto text = read_file(path);
    // An unreadable file or text that is not valid UTF-8 gives no probe at all.
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    static const RE2 view_box(
        R"re(viewBox\s*=\s*["']\s*[-\d.]+\s+[-\d.]+\s+([\d.]+)\s+([\d.]+))re");
    static const RE2 width_attr(R"re(width\s*=\s*["']([\d.]+))re");
    static const RE2 height_attr(R"re(height\s*=\s*["']([\d.]+))re");

    double w = 0, h = 0;
    std::string a, b;
    std::optional<double> vw, vh;
    if (RE2::PartialMatch(*text, view_box, &a, &b)) {
        vw = parse_decimal(a);
        vh = parse_decimal(b);
    }
    if (vw && vh) {
        w = *vw;
        h = *vh;
    } else {
        std::string g;
        if (RE2::PartialMatch(*text, width_attr, &g)) w = parse_decimal(g).value_or(0);
        g.clear();
        if (RE2::PartialMatch(*text, height_attr, &g)) h = parse_decimal(g).value_or(0);
    }
    FileProbe probe;
    probe.format = "SVG";
    probe.sizeBytes = size;
    probe.width = whole_units(w);
    probe.height = whole_units(h);
    std::string_view t = *text;
    bool fill = contains(t, "fill=\"#");
    // The file counts as opaque when it contains a "<rect" and a fill="#...", plus either
    // width="100%" or a width and height equal to the probed size. These pieces may sit on
    // different elements. For example, viewBox 40x30 with rect width="40" height="30"
    // fill="#123456" is opaque.
    bool opaque = contains(t, "<rect") &&
                  ((contains(t, "width=\"100%\"") && fill) ||
                   (contains(t, "width=\"" + std::to_string(probe.width) + "\"") &&
                    contains(t, "height=\"" + std::to_string(probe.height) + "\"") && fill));
    probe.transparent = !opaque;
    // A light tile is suggested only for transparent drawings that use either of the two dark
    // stroke colours.
    probe.lightTile = probe.transparent &&
                      (contains(t, "stroke=\"#0d1117\"") || contains(t, "stroke=\"#191919\""));
    return probe;
}

// State of one PNG decode; lives on the heap so that it survives libpng's longjmp intact.
struct PngDecode {
    std::string bytes;
    // The read position in bytes; it never passes bytes.size(), because read_from_memory checks
    // each request before advancing.
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Sized to one row as libpng reports it after png_read_update_info.
    std::vector<unsigned char> row;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool transparent = false;
    // Frees the libpng structures on every path, including early returns and longjmp exits.
    ~PngDecode() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

// Feeds libpng from the in-memory bytes. A request beyond the remaining bytes raises png_error,
// which reaches quiet_error and makes decode_png return false.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    if (length > d->bytes.size() - d->offset) png_error(png, "truncated");
    std::memcpy(out, d->bytes.data() + d->offset, length);
    d->offset += length;
}

void quiet_warning(png_structp, png_const_charp) {}
// A broken file is an ordinary outcome here: no message, straight back to decode_png.
void quiet_error(png_structp png, png_const_charp) {
    // Jumps back to the setjmp in decode_png, which then returns false.
    png_longjmp(png, 1);
}

// Decodes the header and the first image as stored (no colour conversion) and checks the alpha.
bool decode_png(PngDecode* d) {
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (d->png == nullptr) return false;
    d->info = png_create_info_struct(d->png);
    if (d->info == nullptr) return false;
    // Must be set before any libpng call that can fail. All state touched after this point lives
    // in *d, not in locals.
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_set_read_fn(d->png, d, read_from_memory);
    png_read_info(d->png, d->info);
    d->width = png_get_image_width(d->png, d->info);
    d->height = png_get_image_height(d->png, d->info);
    int color_type = png_get_color_type(d->png, d->info);
    // Reports how many passes the image needs: 7 for Adam7 interlacing, otherwise 1.
    int passes = png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    d->row.resize(png_get_rowbytes(d->png, d->info));
    std::size_t stride = 0;
    // Only RGBA and gray-alpha images have an alpha sample. Every other colour type keeps stride 0
    // and is judged by tRNS below.
    if (color_type == PNG_COLOR_TYPE_RGB_ALPHA) stride = 4;
    if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) stride = 2;
    // With interlacing every row is revisited per pass; the last pass holds the final pixels.
    for (int pass = 0; pass < passes; ++pass) {
        bool last = pass == passes - 1;
        for (png_uint_32 y = 0; y < d->height; ++y) {
            png_read_row(d->png, d->row.data(), nullptr);
            // Rows are still read on skipped passes and after transparency is found, so libpng
            // advances through the image.
            if (!last || stride == 0 || d->transparent) continue;
            // Rows are whole pixels, so counting within a row equals counting in the image.
            for (std::size_t i = stride - 1; i < d->row.size(); i += stride) {
                // Any alpha sample below 255 makes the image transparent. For the RGBA row
                // {0,0,0,255, 255,255,255,254}, index 3 holds 255 and index 7 holds 254, so the
                // image is transparent.
                if (d->row[i] != 255) {
                    d->transparent = true;
                    break;
                }
            }
        }
    }
    // Without an alpha channel, the mere presence of a tRNS chunk decides, whatever its contents.
    if (stride == 0) d->transparent = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    return true;
}

// Gives nothing when the file cannot be read or libpng rejects it.
std::optional<FileProbe> probe_png(const std::filesystem::path& path, std::uint64_t size) {
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    auto d = std::make_unique<PngDecode>();
    d->bytes = std::move(*bytes);
    if (!decode_png(d.get())) return std::nullopt;
    FileProbe probe;
    probe.format = "PNG";
    probe.sizeBytes = size;
    probe.width = d->width;
    probe.height = d->height;
    probe.transparent = d->transparent;
    return probe;
}

}  // namespace

// An unreadable size becomes 0. The extension is whatever follows the last dot, lowercased, and a
// leading dot alone (".svg") means no extension. Only "svg" goes to the SVG reader; every other
// name, including one with no extension, is tried as PNG.
std::optional<FileProbe> probe_file(const std::filesystem::path& path) {
    std::uint64_t size = file_size_follow(path).value_or(0);
    std::string name = path.filename().string();
    std::string ext;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) ext = ascii_lower(name.substr(dot + 1));
    if (ext == "svg") return probe_svg(path, size);
    return probe_png(path, size);
}

}  // namespace pelgrin
