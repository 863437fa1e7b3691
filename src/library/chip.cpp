/*
 * Finds chips in the library. The root comes from FERROW_LIBRARY or a default, and each chip is a
 * directory named by its MPN. Inside it, the symbol, footprint and STEP model are files named
 * after the MPN. locate_chip validates a name, fills in the sources and reads the pending marker.
 * list_chip_names enumerates chip directories in sorted order, and the path helpers derive output
 * and marker file names inside a chip's directory.
 */
#include "library/chip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/text.h"

namespace pelgrin {

namespace {

// Rejects names that could not be a single entry under the root: empty, . and .., or any name
// containing a slash or NUL.
bool names_no_chip(std::string_view mpn) {
    return mpn.empty() || mpn == "." || mpn == ".." || mpn.find('/') != std::string_view::npos ||
           mpn.find('\0') != std::string_view::npos;
}

void look_up_sources(ChipSources& chip, std::string_view name) {
    std::string stem(name);
    // Each source is the name plus its extension, kept only when it is a regular file after
    // following links; otherwise that field stays empty.
    auto candidate = [&](std::string_view ext) -> std::optional<fs::path> {
        fs::path p = chip.dir / (stem + std::string(ext));
        if (is_regular_file_follow(p)) return p;
        return std::nullopt;
    };
    chip.sym = candidate(".kicad_sym");
    chip.mod = candidate(".kicad_mod");
    chip.step = candidate(".step");
    // .step is preferred, and .stp is tried only when no .step exists.
    if (!chip.step) chip.step = candidate(".stp");
}

std::string file_prefix(const ChipSources& chip) { return chip.mpn; }

}  // namespace

fs::path library_root() {
    if (auto v = env_text("FERROW_LIBRARY")) return fs::path(*v);
    return fs::path(kDefaultLibraryRoot);
}

Result<ChipSources> locate_chip(std::string_view mpn) {
    fs::path root = library_root();
    // The path is built before validation so the error can name it, e.g. chip not in library:
    // <root>/NOPE.
    fs::path dir = root / std::string(mpn);
    if (names_no_chip(mpn) || !is_directory_follow(dir)) {
        return fail("chip not in library: " + dir.string());
    }
    ChipSources chip;
    chip.mpn = std::string(mpn);
    chip.dir = dir;
    look_up_sources(chip, mpn);
    chip.pending = exists_follow(dir / kPendingMarker);
    return chip;
}

ChipSources chip_from_dir(const fs::path& dir, std::string_view name) {
    ChipSources chip;
    chip.mpn = std::string(name);
    chip.dir = dir;
    look_up_sources(chip, name);
    // The marker is never read here, so pending is always false.
    chip.pending = false;
    return chip;
}

Result<std::vector<std::string>> list_chip_names() {
    fs::path root = library_root();
    // A library root that does not exist counts as an empty library, not an error.
    if (!exists_follow(root)) return std::vector<std::string>{};
    DIR* d = ::opendir(root.c_str());
    if (d == nullptr) return fail(os_error_text(errno));
    std::vector<std::string> names;
    for (;;) {
        // errno is cleared before each readdir because a null return means either the end of the
        // directory or a failure, and only errno tells them apart.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            int err = errno;
            ::closedir(d);
            if (err != 0) return fail(os_error_text(err));
            break;
        }
        std::string_view name = e->d_name;
        // Skips ., .. and every other name starting with a dot.
        if (name.empty() || name[0] == '.') continue;
        bool is_dir;
        if (e->d_type != DT_UNKNOWN) {
            is_dir = e->d_type == DT_DIR;
        } else {
            // When no type is reported, fstatat decides without following links, so a symlink is
            // never taken for a directory in either branch.
            struct stat st{};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                ::closedir(d);
                return fail(os_error_text(err));
            }
            is_dir = S_ISDIR(st.st_mode);
        }
        // Entries that are not directories, or whose names are not valid UTF-8, are skipped.
        if (!is_dir || !is_valid_utf8(name)) continue;
        names.emplace_back(name);
    }
    // std::string comparison orders by bytes, so uppercase names come before lowercase ones, e.g.
    // B before b.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path iso_png_path(const ChipSources& chip, Orientation o, SizePreset size) {
    // For U1 with the asIs orientation at md size both suffixes are empty, giving U1-3d-iso.png.
    std::string name = file_prefix(chip) + "-3d-iso" + std::string(info(o).file_suffix) +
                       std::string(info(size).suffix) + ".png";
    return chip.dir / name;
}

fs::path icon_png_path(const ChipSources& chip, Orientation o) {
    return chip.dir / (file_prefix(chip) + "-3d-iso" + std::string(info(o).file_suffix) + "-icon.png");
}

fs::path symbol_svg_path(const ChipSources& chip) { return chip.dir / (chip.mpn + "-symbol.svg"); }

fs::path footprint_svg_path(const ChipSources& chip) {
    return chip.dir / (chip.mpn + "-footprint.svg");
}

// Built from the root and MPN alone, without checking the name or whether the directory exists.
fs::path pending_marker_path(std::string_view mpn) {
    return library_root() / std::string(mpn) / kPendingMarker;
}

fs::path errors_marker_path(std::string_view mpn) {
    return library_root() / std::string(mpn) / kErrorsMarker;
}

}  // namespace pelgrin
