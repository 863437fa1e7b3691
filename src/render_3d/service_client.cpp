/*
 * Client for the 3D conversion service over HTTP. render_iso_png and run_service_job both POST the
 * STEP bytes with the same headers. A 200 carries the answer at once; a 202 carries a job id,
 * which wait_for_job polls at {base}/jobs/{id} until a finished status, after which
 * {base}/jobs/{id}/result is fetched. PNG answers stream into a FileSink at the target path, while
 * JSON answers are read as text and parsed. Each call copies the process-wide timings once at its
 * start.
 */
#include "render_3d/service_client.h"

#include <thread>

#include "base/files.h"
#include "base/settings.h"
#include "base/text.h"

namespace pelgrin {

namespace {

constexpr std::string_view kClientName = "pelgrin/ferrow";

// A line break in a header value would end the header and let the rest forge new ones.
std::string header_value(std::string_view value) {
    // Each CR or LF becomes one space, so the length stays the same: "A\r\nB" becomes "A  B".
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

HttpRequest make_request(std::string method, std::string url, std::string_view job_name,
                         std::chrono::milliseconds timeout) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    // Headers go out in the order Content-Type (POST only), X-Client, X-Job-Name; a test checks
    // this order on the wire.
    if (r.method == "POST") r.headers.emplace_back("Content-Type", "application/step");
    r.headers.emplace_back("X-Client", std::string(kClientName));
    r.headers.emplace_back("X-Job-Name", header_value(job_name));
    r.timeout = timeout;
    return r;
}

std::optional<std::string> string_member(const Json& value, const char* name) {
    // Non-objects and members of another type both give nullopt, so callers treat them exactly
    // like a missing member.
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The request failed when no answer came or the answer is a failure status.
std::optional<std::string> request_failure(const Result<HttpResponse>& response) {
    // A missing answer is checked first; then any status of 400 or more fails with
    // http_status_error's message. Statuses below 400, 201 and 204 among them, pass here and are
    // judged by the caller.
    if (!response) return response.error().message;
    if (response->status >= 400) return http_status_error(*response).message;
    return std::nullopt;
}

// The two flows pass different context texts ("read 202 job body" for PNG, "read 202 body" for
// JSON), so an error shows which flow's ticket went wrong.
struct JobContexts {
    const char* read_202;
    const char* parse_202;
};

// Reads the job id from a 202 answer's text.
Result<std::string> job_id_of(const HttpTextAnswer& answer, const JobContexts& contexts) {
    // A body that could not be read, such as one over kHttpTextLimit in the tests, is reported
    // before any parse is tried.
    if (answer.response.body_error) {
        return fail(Error(*answer.response.body_error).context(contexts.read_202));
    }
    auto parsed = json_parse(answer.body);
    if (!parsed) return fail(Error("invalid JSON").context(contexts.parse_202));
    auto id = string_member(*parsed, "job_id");
    // A numeric job_id and a ticket that is not an object both end here, because string_member
    // only returns a string member of an object.
    if (!id) return fail("202 response had no job_id");
    return *id;
}

// Polls a job until it finishes (returns true), fails or runs out of attempts (an error).
Result<bool> wait_for_job(const std::string& base, const std::string& job_id,
                          const PollSettings& settings) {
    const std::string url = base + "/jobs/" + job_id;
    // Each attempt is one GET followed by a pause; with the PNG flow's 30 attempts and 2000 ms
    // pauses, a job that never ends costs 30 polls and about 60 s of pausing on top of the
    // requests.
    for (int attempt = 0; attempt < settings.attempts; ++attempt) {
        auto answer = http_text(make_request("GET", url, "poll", settings.poll_timeout));
        // A transport error, a status of 400 or more, an unreadable or unparsable body, and a
        // status that is missing, not a string or not recognised (such as "running" or "queued")
        // all count as not yet finished, and polling goes on.
        if (answer && answer->response.status < 400) {
            Json value;  // null when the answer cannot be read or parsed
            if (!answer->response.body_error) {
                if (auto parsed = json_parse(answer->body)) value = std::move(*parsed);
            }
            auto status = string_member(value, "status");
            if (status == "complete" || status == "done" || status == "succeeded") return true;
            if (status == "failed" || status == "error") {
                return fail("service job failed: " +
                            string_member(value, "error").value_or("unknown"));
            }
        }
        // The pause also follows the last attempt, just before the timeout error.
        std::this_thread::sleep_for(settings.pause);
    }
    return fail("service job " + job_id + " timed out");
}

}  // namespace

// The sink's own failures already carry "create {path}" or "write {path}"; a transfer that
// broke off is reported under "write {path}".
Status save_response_body(const HttpResponse& response, FileSink& file, const fs::path& path) {
    if (response.body_error) {
        const Error& e = *response.body_error;
        // Errors already starting with "create " or "write " pass through unchanged; any other
        // gets the "write {path}" context, so every failure names the target file.
        bool from_sink = e.message.starts_with("create ") || e.message.starts_with("write ");
        return fail(from_sink ? e : Error(e).context("write " + path.string()));
    }
    return file.finish();  // also creates the file for an empty body
}

ServiceTimings& service_timings() {
    // A function-local static, built on first use and shared by every caller; because a reference
    // is returned, writes through it change all later calls.
    static ServiceTimings timings;
    return timings;
}

std::string service_base_url() {
    // A set variable wins even when it is empty; the request URLs then start with the bare path
    // and cannot reach any server.
    std::string base = env_text("CADMORPH_SERVICE_API").value_or(settings::service_url());
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        // The cast to unsigned char keeps bytes above 127 in 0..255 for the table lookup; e.g.
        // 0xCF gives c >> 4 = 12, which is 'C', and c & 15 = 15, which is 'F', so the output is
        // "%CF".
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

Status render_iso_png(const fs::path& step_path, const fs::path& png_path, std::string_view up_axis,
                      std::uint32_t width, std::uint32_t height, std::string_view mpn) {
    // A copy, so a change to the shared timings while this call runs does not affect it.
    const ServiceTimings timings = service_timings();
    const std::string base = service_base_url();
    // The STEP file is read before anything is sent, so a missing file fails with "read {path}"
    // and no request goes out.
    auto step = read_file(step_path);
    if (!step) return fail(std::move(step.error()).context("read " + step_path.string()));

    // The mpn appears only in the job-name header, never in the URL; up_axis goes into the URL
    // percent-encoded.
    std::string job_name =
        "thumbnail-iso-" + std::string(up_axis) + "-" + std::string(mpn) + "-for-pelgrin";
    std::string url = base + "/thumbnail?pose=iso&kind=step&upAxis=" + encode_query_value(up_axis) +
                      "&width=" + std::to_string(width) + "&height=" + std::to_string(height);
    HttpRequest post = make_request("POST", url, job_name, timings.post_timeout);
    post.body = std::move(*step);

    std::string ticket_body;
    FileSink file(png_path);
    // The sink is chosen once the status is known: a 200 streams into the PNG file, a 202 collects
    // the ticket text, and anything else is discarded.
    auto response = http_perform(post, [&](const HttpResponse& r) -> BodySink {
        if (r.status == 200) return file.sink();
        if (r.status == 202) return text_sink(ticket_body);
        return discard_sink();
    });
    // For a 500 this gives "POST {url}: {url}: status code 500".
    if (auto failure = request_failure(response)) return fail("POST " + url + ": " + *failure);

    // Statuses of 400 or more have already failed above, so any other status below 400 (201, 204)
    // ends with "service returned HTTP n".
    if (response->status == 200) return save_response_body(*response, file, png_path);
    if (response->status != 202)
        return fail("service returned HTTP " + std::to_string(response->status));

    // The ticket text gathered by text_sink is paired with the response so that job_id_of reads it
    // the same way as in the JSON flow.
    auto id = job_id_of(HttpTextAnswer{*response, std::move(ticket_body)},
                        {"read 202 job body", "parse 202 job json"});
    if (!id) return fail(std::move(id.error()));
    auto done = wait_for_job(base, *id, timings.png);
    if (!done) return fail(std::move(done.error()));

    HttpRequest get = make_request("GET", base + "/jobs/" + *id + "/result", "result",
                                   timings.png.result_timeout);
    // A new sink for the result body; answers of 400 or more go to discard_sink instead of the
    // file.
    FileSink result_file(png_path);
    auto result = http_perform(get, [&](const HttpResponse& r) -> BodySink {
        return r.status < 400 ? result_file.sink() : discard_sink();
    });
    // A refused result reads, for example, "GET job result: {base}/jobs/r1/result: status code
    // 410".
    if (auto failure = request_failure(result)) return fail("GET job result: " + *failure);
    return save_response_body(*result, result_file, png_path);
}

Result<Json> run_service_job(std::string_view path_and_query, std::string_view body,
                             std::string_view job_name) {
    // Same copy of the timings, but this flow polls with timings.json: 45 attempts and a 60000 ms
    // result limit.
    const ServiceTimings timings = service_timings();
    const std::string base = service_base_url();
    std::string url = base + std::string(path_and_query);
    HttpRequest post = make_request("POST", url, job_name, timings.post_timeout);
    post.body = std::string(body);

    // http_text reads the whole body as text. A body that could not be read can still come with a
    // success status, so each branch below checks body_error before parsing.
    auto answer = http_text(post);
    if (!answer) return fail("POST " + url + ": " + answer.error().message);
    if (answer->response.status >= 400) {
        return fail("POST " + url + ": " + http_status_error(answer->response).message);
    }

    // A 200 body is the JSON result itself, with no job involved.
    if (answer->response.status == 200) {
        if (answer->response.body_error) {
            return fail(Error(*answer->response.body_error).context("read 200 body"));
        }
        auto parsed = json_parse(answer->body);
        if (!parsed) return fail(Error("invalid JSON").context("parse result json"));
        return std::move(*parsed);
    }
    if (answer->response.status != 202) {
        return fail("service returned HTTP " + std::to_string(answer->response.status));
    }

    auto id = job_id_of(*answer, {"read 202 body", "parse 202 json"});
    if (!id) return fail(std::move(id.error()));
    auto done = wait_for_job(base, *id, timings.json);
    if (!done) return fail(std::move(done.error()));

    // Result failures all carry a prefix or context naming the result step, checked in this order:
    // no answer, a status of 400 or more, an unreadable body, then JSON that does not parse.
    auto result = http_text(make_request("GET", base + "/jobs/" + *id + "/result", "result",
                                         timings.json.result_timeout));
    if (!result) return fail("GET job result: " + result.error().message);
    if (result->response.status >= 400) {
        return fail("GET job result: " + http_status_error(result->response).message);
    }
    if (result->response.body_error) {
        return fail(Error(*result->response.body_error).context("read job result"));
    }
    auto parsed = json_parse(result->body);
    if (!parsed) return fail(Error("invalid JSON").context("parse job result json"));
    return std::move(*parsed);
}

}  // namespace pelgrin
