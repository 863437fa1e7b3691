#include "fake_service.h"

#include <httplib.h>

#include <charconv>
#include <stdexcept>

#include "png_fixture.h"
#include "render_3d/base64.h"

namespace pelgrin::testing {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char* kHex = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[(c >> 4) & 15]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Splits on & and then at the first =; a piece without = gets an empty value and empty pieces give
// empty pairs, e.g. "a=1&&b" gives (a,1), ("",""), (b,""); + is not turned into a space.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(percent_decode(part), "");
        } else {
            out.emplace_back(percent_decode(part.substr(0, eq)),
                             percent_decode(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// The whole text must be decimal digits within 32 bits: a missing value, "", "12x", "-1" or
// "4294967296" all give nullopt.
std::optional<std::uint32_t> to_u32(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

const char* kSvgTemplate =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 30\">"
    "<path stroke=\"#0d1117\" fill=\"none\" d=\"M4 4 H36 V26 H4 Z\"/></svg>";

}  // namespace

// Only a % followed by two hex digits is decoded; anything else, such as "%G0" or a trailing "%4",
// is copied as it stands, and "%00" yields a NUL byte. Example: "part%2Estep" becomes "part.step".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

FakeReply FakeReply::json(int status, std::string body) {
    return FakeReply{status, std::move(body), "application/json", {}};
}
FakeReply FakeReply::png(std::string bytes) {
    return FakeReply{200, std::move(bytes), "image/png", {}};
}
FakeReply FakeReply::ticket(std::string_view id) {
    return json(202, "{\"job_id\":" + json_quote(id) + "}");
}
FakeReply FakeReply::poll(std::string_view status, std::optional<std::string_view> error) {
    std::string body = "{\"status\":" + json_quote(status);
    if (error) body += ",\"error\":" + json_quote(*error);
    return json(200, body + "}");
}
FakeReply FakeReply::garbage(int status) {
    return FakeReply{status, "<html>not json {{", "text/html", {}};
}
// The body is exactly size bytes whenever size is above 10, the length of the empty {"pad":""};
// e.g. 1000 gives 990 x's between the 8-byte head and the 2-byte tail. Smaller sizes give that
// 10-byte body.
FakeReply FakeReply::oversized(std::size_t size) {
    std::string body = "{\"pad\":\"";
    body.append(size > body.size() + 2 ? size - body.size() - 2 : 0, 'x');
    body += "\"}";
    return json(200, std::move(body));
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return std::nullopt;
}

// Header names compare without regard to ASCII case; the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    return std::nullopt;
}

// One handler serves GET and POST on any path; it records the request before choosing an answer,
// so requests() already lists it while a delayed reply is still sleeping on the server thread.
FakeService::FakeService(int port) : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        std::size_t q = req.target.find('?');
        // Routes and parameters are compared decoded, while target keeps the raw text.
        rec.path = percent_decode(std::string_view(req.target).substr(0, q));
        if (q != std::string::npos)
            rec.params = parse_query(std::string_view(req.target).substr(q + 1));
        for (const auto& [k, v] : req.headers) {
            // The server library adds these itself.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
                k == "LOCAL_PORT") {
                continue;
            }
            rec.headers.emplace_back(k, v);
        }
        rec.body_size = req.body.size();
        rec.body = req.body;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(rec);
        }
        FakeReply reply = answer(rec);
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type.c_str());
    };
    server_->Get(R"(.*)", handler);
    server_->Post(R"(.*)", handler);
    server_->set_payload_max_length(256u * 1024 * 1024);
    // Port 0 asks for any free port; a failed bind throws.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    // The constructor returns only once the server runs, so base_url() can be used at once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    // stop() ends listen_after_bind, and the join waits for the server thread before the object it
    // captured goes away.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Queued replies per route are used once each, in order, ahead of any fixed reply.
void FakeService::queue(const std::string& route, FakeReply reply) {
    std::lock_guard lock(mutex_);
    queued_[route].push_back(std::move(reply));
}

void FakeService::always(const std::string& route, FakeReply reply) {
    std::lock_guard lock(mutex_);
    fixed_[route] = std::move(reply);
}

// Caller holds mutex_. Polls return the statuses in order and then keep repeating the last one;
// e.g. {"running","complete"} polls as running, complete, complete and so on, while /result always
// gives the result.
void FakeService::add_job_locked(const std::string& id, const std::vector<std::string>& statuses,
                                 FakeReply result) {
    std::string poll_route = "GET /jobs/" + id;
    for (const auto& s : statuses) queued_[poll_route].push_back(FakeReply::poll(s));
    if (!statuses.empty()) fixed_[poll_route] = FakeReply::poll(statuses.back());
    fixed_[poll_route + "/result"] = std::move(result);
}

void FakeService::add_job(const std::string& id, const std::vector<std::string>& statuses,
                          FakeReply result) {
    std::lock_guard lock(mutex_);
    add_job_locked(id, statuses, std::move(result));
}

void FakeService::set_async(bool on) {
    std::lock_guard lock(mutex_);
    async_ = on;
}

void FakeService::set_render_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    render_delay_ = delay;
}

void FakeService::fail_render(const std::string& up_axis, std::uint32_t width) {
    std::lock_guard lock(mutex_);
    failures_.emplace(up_axis, width);
}

// Resets replies, failures and async mode; the render delay, the recorded requests and the job
// counter stay.
void FakeService::clear() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    fixed_.clear();
    failures_.clear();
    async_ = false;
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The lock is released before default_answer, which takes it again for the settings it reads.
FakeReply FakeService::answer(const RecordedRequest& request) {
    std::string route = request.method + " " + request.path;
    {
        std::lock_guard lock(mutex_);
        if (auto it = queued_.find(route); it != queued_.end() && !it->second.empty()) {
            FakeReply r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
        if (auto it = fixed_.find(route); it != fixed_.end()) return it->second;
    }
    return default_answer(request);
}

// Delay and async mode are read once under the lock; /health and the 400 and 404 answers are
// returned at once, and only a built reply gets the delay.
FakeReply FakeService::default_answer(const RecordedRequest& request) {
    std::chrono::milliseconds delay;
    bool async;
    {
        std::lock_guard lock(mutex_);
        delay = render_delay_;
        async = async_;
    }
    FakeReply reply;
    if (request.method == "GET" && request.path == "/health") {
        return FakeReply::json(200, "{\"status\":\"ok\"}");
    }
    if (request.method != "POST") return FakeReply::json(404, "{\"error\":\"not found\"}");
    if (request.path == "/thumbnail") {
        auto width = to_u32(request.param("width"));
        auto height = to_u32(request.param("height"));
        std::string up_axis = request.param("upAxis").value_or("");
        // Width and height must both be 1 to 4096.
        if (!width || !height || *width == 0 || *height == 0 || *width > 4096 || *height > 4096) {
            return FakeReply::json(400, "{\"error\":\"bad size\"}");
        }
        bool failed;
        {
            std::lock_guard lock(mutex_);
            // A (upAxis, width) pair from fail_render gives a 500, e.g. upAxis yUp with width 800
            // after fail_render("yUp", 800); a missing upAxis counts as "".
            failed = failures_.count({up_axis, *width}) > 0;
        }
        reply = failed ? FakeReply::json(500, "{\"error\":\"simulated failure\"}")
                       : FakeReply::png(render_like_png(*width, *height));
    } else if (request.path == "/outline") {
        reply = FakeReply::json(200, default_outlines_json(request.param("suffix").value_or("")));
    } else if (request.path == "/name-emboss") {
        reply = FakeReply::json(200, default_emboss_json());
    } else {
        return FakeReply::json(404, "{\"error\":\"not found\"}");
    }
    // Only a 200 becomes a job: its id is auto- followed by the counter, the 202 ticket carries
    // the delay, and the reply itself is served from GET /jobs/<id>/result.
    if (async && reply.status == 200) {
        std::lock_guard lock(mutex_);
        std::string id = "auto-" + std::to_string(next_job_++);
        add_job_locked(id, {"running", "complete"}, reply);
        FakeReply ticket = FakeReply::ticket(id);
        ticket.delay = delay;
        return ticket;
    }
    reply.delay = delay;
    return reply;
}

// The three keys get the suffix appended, e.g. suffix "-b" gives front-b, side-b and top-b, each
// with the same rectangle SVG.
std::string FakeService::default_outlines_json(std::string_view suffix) {
    std::string svg = json_quote(kSvgTemplate);
    std::string s(suffix);
    return "{\"outlines\":{\"front" + s + "\":" + svg + ",\"side" + s + "\":" + svg + ",\"top" + s +
           "\":" + svg + "}}";
}

std::string FakeService::default_step_text() {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('embossed'),'2;1');\nENDSEC;\nDATA;\nENDSEC;"
           "\n"
           "END-ISO-10303-21;\n";
}

// Both payloads are base64 text inside JSON strings: a 320x240 image from render_like_png and the
// STEP text above.
std::string FakeService::default_emboss_json() {
    return "{\"named_iso_png_b64\":" + json_quote(base64_encode(render_like_png(320, 240))) +
           ",\"named_step_b64\":" + json_quote(base64_encode(default_step_text())) + "}";
}

}  // namespace pelgrin::testing
