#pragma once
// A programmable stand-in for the 3D conversion service on 127.0.0.1, running on its own thread.
//
// Every route answers well by default: POST /thumbnail a PNG of the requested width × height
// (light-grey background, darker shape in the middle), POST /outline three small SVG outlines (keys
// followed by the request's suffix),
// POST /name-emboss a base64 STEP text and PNG, GET /health 200. Tests queue scripted replies per
// route ("POST /thumbnail", "GET /jobs/j1", "GET /jobs/j1/result", ...): queued replies are used
// once each in order, then the route falls back to its fixed reply (if set) or its default.
// Every request is recorded.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace pelgrin::testing {

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};

    static FakeReply json(int status, std::string body);
    static FakeReply png(std::string bytes);
    // 202 {"job_id": id}
    static FakeReply ticket(std::string_view id);
    // 200 {"status": status} (plus "error" when given)
    static FakeReply poll(std::string_view status, std::optional<std::string_view> error = {});
    static FakeReply garbage(int status = 200);
    // A body of `size` bytes of JSON-looking text (for size limits).
    static FakeReply oversized(std::size_t size);
};

struct RecordedRequest {
    std::string method;
    std::string path;                                          // without the query
    std::string target;                                        // as received, with the raw query
    std::vector<std::pair<std::string, std::string>> params;   // percent-decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as the server library gives them
    std::size_t body_size = 0;
    std::string body;

    // First value, or nothing.
    std::optional<std::string> param(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

class FakeService {
  public:
    // port 0 = an ephemeral port. Throws std::runtime_error when the port cannot be bound.
    explicit FakeService(int port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:{port}"

    // Scripted replies for a route key "METHOD /path".
    void queue(const std::string& route, FakeReply reply);
    // The reply for every request of the route once the queue is empty (until clear()).
    void always(const std::string& route, FakeReply reply);
    // A job whose polls answer `statuses` in order (the last one repeats), then `result`.
    // Queues on "GET /jobs/{id}" and sets "GET /jobs/{id}/result".
    void add_job(const std::string& id, const std::vector<std::string>& statuses, FakeReply result);
    // Every default POST answers 202 with a fresh job that is "running" once, then "complete",
    // and whose result is the default answer.
    void set_async(bool on);
    // Delay before every default render answer.
    void set_render_delay(std::chrono::milliseconds delay);
    // Default thumbnail renders of this up axis and width answer 500 {"error":"simulated failure"}.
    void fail_render(const std::string& up_axis, std::uint32_t width);
    // Drops queued and fixed replies, failures and the async mode.
    void clear();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    // The default good answers, also useful on their own.
    // Keys "front", "side", "top", each followed by the request's suffix.
    static std::string default_outlines_json(std::string_view suffix = "");
    static std::string default_emboss_json();
    static std::string default_step_text();

  private:
    FakeReply answer(const RecordedRequest& request);
    FakeReply default_answer(const RecordedRequest& request);
    void add_job_locked(const std::string& id, const std::vector<std::string>& statuses,
                        FakeReply result);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<FakeReply>> queued_;
    std::map<std::string, FakeReply> fixed_;
    std::set<std::pair<std::string, std::uint32_t>> failures_;
    bool async_ = false;
    int next_job_ = 1;
    std::chrono::milliseconds render_delay_{0};
    std::vector<RecordedRequest> requests_;
};

// Percent-decodes a query component ("+" stays "+").
std::string percent_decode(std::string_view text);

}  // namespace pelgrin::testing
