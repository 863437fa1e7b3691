// key_transparent_icon on an 800 × 600 render, against libpng decoding and re-encoding the same
// image with the same settings (RGBA out, Sub filter, fastest deflate).
//
//   bench_icon_keying [benchmark flags]     Google Benchmark run
//   bench_icon_keying --write-render FILE   writes the 800 × 600 test render
//   bench_icon_keying --key IN OUT          keys one file (for whole-process comparisons)

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "render_3d/transparent_icon.h"
#include "support/png_fixture.h"

namespace {

// Writes the 800 × 600 test render to the temp directory on the first call only, through the
// static initializer, and ignores the write's result. Both benchmarks then read this same file.
const std::filesystem::path& render_path() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "pelgrin-bench-render-800x600.png";
        (void)pelgrin::write_file(p, pelgrin::testing::render_like_png(800, 600));
        return p;
    }();
    return path;
}

// Only trivially destructible locals: libpng leaves through longjmp.
bool roundtrip(const char* in_path, const char* out_path, std::vector<png_byte>* frame,
               std::vector<png_bytep>* rows, std::vector<png_byte>* out_row) {
    std::FILE* in = std::fopen(in_path, "rb");
    std::FILE* out = std::fopen(out_path, "wb");
    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(r);
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(w);
    // volatile keeps a value written before a longjmp readable after setjmp returns a second time.
    volatile bool ok = false;
    // Both error handlers are armed in one condition. A libpng error on either struct returns to
    // its setjmp with a nonzero value, the condition fails, and control drops to the cleanup with
    // ok still false.
    if (setjmp(png_jmpbuf(r)) == 0 && setjmp(png_jmpbuf(w)) == 0) {
        png_init_io(r, in);
        png_read_info(r, ri);
        png_uint_32 width = png_get_image_width(r, ri), height = png_get_image_height(r, ri);
        std::size_t row_bytes = png_get_rowbytes(r, ri);
        frame->resize(row_bytes * height);
        rows->resize(height);
        // The row pointers index into the one contiguous frame buffer. frame, rows and out_row are
        // passed in so their storage is reused across iterations.
        for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = frame->data() + y * row_bytes;
        png_read_image(r, rows->data());
        png_init_io(w, out);
        png_set_IHDR(w, wi, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // These match the settings named at the top, Sub filter only and fastest deflate, so the
        // two benchmarks do comparable encoding work.
        png_set_filter(w, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(w, Z_BEST_SPEED);
        png_write_info(w, wi);
        out_row->resize(std::size_t{width} * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            const png_byte* s = (*rows)[y];
            png_byte* d = out_row->data();
            // The loop steps three source bytes per pixel, so the input is expected to be 8-bit
            // RGB; each output pixel gets a fully opaque alpha byte.
            for (png_uint_32 x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
            png_write_row(w, out_row->data());
        }
        png_write_end(w, wi);
        ok = true;
    }
    // This cleanup runs both on success and after a libpng error.
    png_destroy_read_struct(&r, &ri, nullptr);
    png_destroy_write_struct(&w, &wi);
    std::fclose(in);
    std::fclose(out);
    return ok;
}

void BM_KeyTransparentIcon(benchmark::State& state) {
    // The same output file is overwritten on every iteration.
    auto out = std::filesystem::temp_directory_path() / "pelgrin-bench-icon.png";
    for (auto _ : state) {
        auto s = pelgrin::key_transparent_icon(render_path(), out);
        if (!s) state.SkipWithError(s.error().message.c_str());
    }
}
BENCHMARK(BM_KeyTransparentIcon)->Unit(benchmark::kMillisecond);

void BM_LibpngDecodeReencode(benchmark::State& state) {
    auto out = std::filesystem::temp_directory_path() / "pelgrin-bench-roundtrip.png";
    std::vector<png_byte> frame, out_row;
    std::vector<png_bytep> rows;
    for (auto _ : state) {
        if (!roundtrip(render_path().c_str(), out.c_str(), &frame, &rows, &out_row)) {
            state.SkipWithError("libpng round trip failed");
        }
    }
}
BENCHMARK(BM_LibpngDecodeReencode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Only an exact argument count selects a utility mode. Any other command line goes to Google
    // Benchmark, which parses its own flags.
    if (argc == 3 && std::strcmp(argv[1], "--write-render") == 0) {
        return pelgrin::write_file(argv[2], pelgrin::testing::render_like_png(800, 600)) ? 0 : 1;
    }
    // The exit status is 0 when keying succeeds; otherwise it is 1, with the error message on
    // stderr.
    if (argc == 4 && std::strcmp(argv[1], "--key") == 0) {
        auto s = pelgrin::key_transparent_icon(argv[2], argv[3]);
        if (!s) std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return s ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
