#pragma once
// Client of the 3D conversion service: isometric PNG renders and JSON jobs, each answered at once
// (200) or through a job ticket (202) that is polled.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client.h"
#include "base/json_write.h"

namespace pelgrin {

// CADMORPH_SERVICE_API when set and valid text (even empty), else the built-in default; every
// trailing "/" removed.
std::string service_base_url();

// Asks for one isometric PNG of the STEP file and stores the service's bytes at `png_path`.
Status render_iso_png(const std::filesystem::path& step_path, const std::filesystem::path& png_path,
                      std::string_view up_axis, std::uint32_t width, std::uint32_t height,
                      std::string_view mpn);

// Posts `body` to "{base}{path_and_query}" and returns the JSON answer (directly or from the job).
Result<Json> run_service_job(std::string_view path_and_query, std::string_view body,
                             std::string_view job_name);

// Copies a body into a file in 8 KiB pieces ("create {path}" / "write {path}" contexts): `file`
// was the sink of the answer being received; this reports the copy's outcome and closes it.
Status save_response_body(const HttpResponse& response, FileSink& file,
                          const std::filesystem::path& path);

// Percent-encodes a query value (RFC 3986 unreserved characters stay).
std::string encode_query_value(std::string_view value);

// Polling limits of a job flow. The shipped values are fixed; tests may shorten them.
struct PollSettings {
    int attempts;
    std::chrono::milliseconds poll_timeout;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds result_timeout;
};
struct ServiceTimings {
    std::chrono::milliseconds post_timeout{180'000};
    PollSettings png{30, std::chrono::milliseconds(15'000), std::chrono::milliseconds(2'000),
                     std::chrono::milliseconds(30'000)};
    PollSettings json{45, std::chrono::milliseconds(20'000), std::chrono::milliseconds(2'000),
                      std::chrono::milliseconds(60'000)};
};
// The timings in force (process-wide). Tests replace them; the program never does.
ServiceTimings& service_timings();

}  // namespace pelgrin
