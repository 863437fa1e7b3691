#pragma once
// Small file helpers. Messages carry the operating system's own text; callers add context.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelgrin {

namespace fs = std::filesystem;

// Whole file as bytes. Error: the OS text ("No such file or directory").
Result<std::string> read_file(const fs::path& path);
// Creates or truncates the file in place and writes all bytes. Error: the OS text.
Status write_file(const fs::path& path, std::string_view bytes);

// Tests that follow symbolic links and never throw (a dangling link is absent).
bool is_regular_file_follow(const fs::path& path);
bool is_directory_follow(const fs::path& path);
bool exists_follow(const fs::path& path);
// File size following links, or nothing when the metadata cannot be read.
std::optional<std::uint64_t> file_size_follow(const fs::path& path);

}  // namespace pelgrin
