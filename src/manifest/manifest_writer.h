#pragma once
// "{mpn}-thumbs.json": the manifest laid out as the published document (members in record
// order, two-space indent, null for absent values, no final line break).

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/json_write.h"
#include "library/chip.h"
#include "manifest/manifest.h"

namespace pelgrin {

// The document in record order, and the same members sorted by bytes (for the once summary).
OrderedJson manifest_json(const Manifest& manifest);
Json manifest_sorted_json(const Manifest& manifest);

// The file's exact bytes.
std::string serialize_manifest(const Manifest& manifest);

// "{dir}/{mpn}-thumbs.json"
std::filesystem::path manifest_path(const ChipSources& chip);

// Builds and writes the manifest; returns its path. The error is the OS message of the write.
Result<std::filesystem::path> write_manifest(const ChipSources& chip);
Result<std::filesystem::path> write_manifest(const ChipSources& chip,
                                             ManifestClock::time_point now);

}  // namespace pelgrin
