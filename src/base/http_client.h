#pragma once
// HTTP(S) client on libcurl: whole-request time limits, redirects followed, bodies delivered to a
// sink chosen once the final status is known (a file, a capped text buffer, or nowhere).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace pelgrin {

// Largest answer read as text: 10 MiB.
inline constexpr std::size_t kHttpTextLimit = 10 * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;                                           // POST body
    std::chrono::milliseconds timeout{0};                       // whole request; 0 = no limit
};

struct HttpResponse {
    long status = 0;
    std::string url;            // the final URL after redirects
    std::string first_url;      // the URL first asked for
    bool redirected = false;
    // A failure after the status arrived: the sink refused the body, or the transfer broke or
    // timed out while the body was read. The request itself counts as answered.
    std::optional<Error> body_error;
};

// Receives the body in pieces; an error stops the transfer.
using BodySink = std::function<Status(std::string_view chunk)>;
// Chooses where the body goes, given the final status (called once, before any body byte, and
// also for an empty body).
using SinkChooser = std::function<BodySink(const HttpResponse&)>;

// Performs one request. Fails only when no answer arrived (name resolution, connection, TLS,
// time limit, malformed URL): the error's message is the client's own text.
Result<HttpResponse> http_perform(const HttpRequest& request, const SinkChooser& choose_sink);

// "{url}: status code {status}", plus " (redirected from {first url})" when redirected.
Error http_status_error(const HttpResponse& response);

// Sinks.
BodySink discard_sink();
// Appends to `out`; fails once more than `limit` bytes arrive.
BodySink text_sink(std::string& out, std::size_t limit = kHttpTextLimit);

// Writes a body into a file: created (or truncated) when the first call to `open` happens, then
// written in 8 KiB pieces. Errors: context "create {path}" or "write {path}".
class FileSink {
public:
    explicit FileSink(fs::path path) : path_(std::move(path)) {}
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    Status open();
    Status write(std::string_view chunk);
    Status finish();  // flushes what is buffered and closes
    BodySink sink();  // a sink that opens on first use and writes

private:
    Status flush_buffer();
    fs::path path_;
    int fd_ = -1;
    std::string buffer_;
};

// Convenience: a GET or POST whose body is read as text (capped). On success the text is in
// `body`; a body failure stays in `response.body_error`.
struct HttpTextAnswer {
    HttpResponse response;
    std::string body;
};
Result<HttpTextAnswer> http_text(const HttpRequest& request, std::size_t limit = kHttpTextLimit);

}  // namespace pelgrin
