#pragma once
// The batch commands; each returns the process exit status.

#include <string>

#include "base/json_write.h"
#include "library/chip_job.h"

namespace pelgrin {

int run_once(const std::string& mpn);
int run_scan();
int run_rerender(const std::string& mpn, const std::string& kind);

// The same with the 3D render supplied by the caller (tests).
int run_once(const std::string& mpn, const RenderChip3d& render);
int run_scan(const RenderChip3d& render);
int run_rerender(const std::string& mpn, const std::string& kind, const RenderChip3d& render);

// The one-line summary `once` prints (with its final line break); `manifest` null when the chip
// could not be located again.
std::string once_summary_line(const ChipJobResult& result, const Json& manifest);

}  // namespace pelgrin
