/*
 * An HTTP service built on httplib whose POST routes take a STEP file as the body and answer from
 * a tessellated model. Each distinct body is prepared once through a small most-recently-used
 * cache, and the preparation runs on a pool of worker threads that take tasks from a shared queue.
 * A request waits up to a threshold; if the answer is not ready by then it gets a job ID to poll
 * at /jobs/{id} and /jobs/{id}/result. mutex_ guards the cache, counters and jobs, and
 * queue_mutex_ guards the task queue. Use runs construct, bind, listen; stop ends listen, and the
 * destructor stops the server before joining the workers.
 */
#include "service.h"

#include <Standard_Failure.hxx>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <variant>

#include "variant_routes.h"

namespace cadmorph {

// The mesh is built from the loaded model before the model is moved into the result; load errors
// pass through unchanged.
Result<std::shared_ptr<const Prepared>> prepare_model(std::string_view step_bytes) {
    auto model = load_step_bytes(step_bytes);
    if (!model) return std::unexpected(model.error());
    try {
        auto prepared = std::make_shared<Prepared>();
        prepared->mesh = tessellate(*model);
        prepared->model = std::move(*model);
        return prepared;
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("the model could not be tessellated: ") +
                               e.GetMessageString());
    }
}

// Body is a JSON object with one "error" string.
Reply error_reply(int status, std::string_view message) {
    return {status, "application/json", nlohmann::json{{"error", message}}.dump()};
}

namespace {

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
}

// A whole number in [lo, hi] from the query, or an error reply naming the parameter.
std::variant<int, Reply> int_param(const httplib::Request& req, const char* name, int lo, int hi) {
    if (!req.has_param(name))
        return error_reply(400, std::string("missing query parameter ") + name);
    const std::string text = req.get_param_value(name);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
        return error_reply(400, std::string(name) + " must be a whole number from " +
                                    std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                                    text + "\"");
    }
    return value;
}

// Validates every query parameter before the body is touched; produce_thumbnail relies on this
// having passed.
std::optional<Reply> check_thumbnail(const httplib::Request& req) {
    if (req.has_param("pose") && req.get_param_value("pose") != "iso") {
        return error_reply(400, "unknown pose \"" + req.get_param_value("pose") + "\" (only iso)");
    }
    if (req.has_param("kind") && req.get_param_value("kind") != "step") {
        return error_reply(400, "unknown kind \"" + req.get_param_value("kind") + "\" (only step)");
    }
    if (req.has_param("upAxis") && !orientation_rotation(req.get_param_value("upAxis"))) {
        return error_reply(400, "unknown upAxis \"" + req.get_param_value("upAxis") +
                                    "\" (asIs, zDown, yUp, yDown, xUp or xDown)");
    }
    for (const char* name : {"width", "height"}) {
        auto v = int_param(req, name, 1, kMaxImageSide);
        if (auto* r = std::get_if<Reply>(&v)) return *r;
    }
    return std::nullopt;
}

Reply produce_thumbnail(const httplib::Request& req, const Prepared& prepared) {
    const std::string axis = req.has_param("upAxis") ? req.get_param_value("upAxis") : "asIs";
    // std::get cannot throw here, because check_thumbnail has already accepted both values.
    const int width = std::get<int>(int_param(req, "width", 1, kMaxImageSide));
    const int height = std::get<int>(int_param(req, "height", 1, kMaxImageSide));
    const Image image = render_iso(prepared.mesh, *orientation_rotation(axis), width, height);
    return {200, "image/png", encode_png(image)};
}

// The POST routes that work on a STEP body. Outlines and name-embossing join this table.
std::vector<ModelRoute> model_routes() {
    // Each route pairs a cheap request check with the producer that runs on the prepared model.
    return {
        {"/thumbnail", check_thumbnail, produce_thumbnail},
        outline_route(),
        name_emboss_route(),
    };
}

bool looks_like_step(std::string_view bytes) {
    // A leading three-byte marker is dropped, then leading whitespace is skipped, before looking
    // for the STEP header.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto start = bytes.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && bytes.substr(start).starts_with("ISO-10303-21;");
}

std::string random_token() {
    // The generator is shared by all threads, so the mutex serialises its use; 17 bytes hold 16
    // hex digits and the terminator.
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

}  // namespace

Service::Service(ServiceConfig config) : config_(std::move(config)) {
    int threads = config_.background_threads;
    // A non-positive setting means at least two threads, since hardware_concurrency may report 0.
    if (threads <= 0) threads = std::max(2u, std::thread::hardware_concurrency());
    for (int i = 0; i < threads; ++i) {
        workers_.emplace_back([this] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(queue_mutex_);
                    // Once stopping_ is set a worker leaves even with tasks still queued.
                    queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                    if (stopping_) return;
                    task = std::move(queue_.front());
                    queue_.pop_front();
                }
                task();
            }
        });
    }

    // Request bodies up to 512 MiB (512 << 20 bytes).
    server_.set_payload_max_length(std::size_t(512) << 20);
    server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json doc{
            {"status", "ok"}, {"service", "norv-cadmorph"}, {"version", CADMORPH_VERSION}};
        {
            std::lock_guard lock(mutex_);
            doc["models_cached"] = cache_.size();
        }
        res.set_content(doc.dump(), "application/json");
    });
    // [^/]+ cannot contain a slash, so "/jobs/{id}/result" reaches only the next route.
    server_.Get(R"(/jobs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, job_status(req.matches[1]));
    });
    server_.Get(R"(/jobs/([^/]+)/result)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    send(res, job_result(req.matches[1]));
                });
    for (const ModelRoute& route : model_routes()) add_model_route(route);
    server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // Only replies without a body are filled, so error replies already sent by a route keep
        // their own message.
        if (res.body.empty()) {
            send(res, error_reply(res.status, res.status == 404
                                                  ? "no route " + req.method + " " + req.path
                                                  : "request failed"));
        }
    });
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            // Exceptions of other types keep the generic message.
            std::string what = "internal error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (const Standard_Failure& e) {
                what = e.GetMessageString();
            } catch (...) {
            }
            send(res, error_reply(500, what));
        });
}

Service::~Service() {
    // The server is stopped first so no new tasks arrive while the queue is cleared and the
    // workers joined.
    stop();
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        queue_.clear();  // dropped tasks break their promises, so waiters wake
    }
    queue_cv_.notify_all();
    for (auto& t : workers_) t.join();
}

int Service::bind() {
    // Port 0 asks for any free port and returns the one chosen; otherwise the configured port, or
    // -1 when binding fails.
    if (config_.port == 0) return server_.bind_to_any_port(config_.host);
    return server_.bind_to_port(config_.host, config_.port) ? config_.port : -1;
}

void Service::listen() {
    server_.listen_after_bind();
}

void Service::stop() {
    server_.stop();
}

std::size_t Service::preparations() const {
    std::lock_guard lock(mutex_);
    return preparations_;
}

void Service::run_background(std::function<void()> task) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    queue_cv_.notify_one();
}

// Bodies are compared in full, one cache entry after another; a hit moves its entry to the front,
// so the back holds the least recently used entry.
std::shared_future<Result<std::shared_ptr<const Prepared>>> Service::model_for(std::string body) {
    std::lock_guard lock(mutex_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->body == body) {
            cache_.splice(cache_.begin(), cache_, it);
            return it->ready;
        }
    }
    auto promise = std::make_shared<std::promise<Result<std::shared_ptr<const Prepared>>>>();
    CacheEntry entry{std::move(body), promise->get_future().share()};
    auto ready = entry.ready;
    cache_.push_front(std::move(entry));
    // Counts preparations started, which is one per cache miss.
    ++preparations_;
    // The task reads the body from the entry it keeps alive through this copy of the bytes.
    run_background([promise, bytes = std::make_shared<std::string>(cache_.front().body)] {
        promise->set_value(prepare_model(*bytes));
    });
    while (cache_.size() > config_.cached_models) cache_.pop_back();
    return ready;
}

void Service::add_model_route(const ModelRoute& route) {
    server_.Post(route.path, [this, route](const httplib::Request& req, httplib::Response& res) {
        // The route's own check runs before the body checks, so parameter errors are reported even
        // for an empty or non-STEP body.
        if (auto refusal = route.check(req)) return send(res, *refusal);
        if (req.body.empty()) return send(res, error_reply(400, "the request body is empty"));
        if (!looks_like_step(req.body)) {
            return send(res, error_reply(400, "the request body is not a STEP file"));
        }
        // A repeated body shares the earlier preparation, even one still running.
        auto ready = model_for(req.body);
        // Everything `produce` may look at, without the (possibly large) body.
        auto light = std::make_shared<httplib::Request>();
        light->method = req.method;
        light->path = req.path;
        light->params = req.params;
        light->headers = req.headers;
        auto answer = [route, light, ready]() -> Reply {
            try {
                const auto& prepared = ready.get();
                if (!prepared) return error_reply(422, prepared.error());
                return route.produce(*light, **prepared);
            } catch (const Standard_Failure& e) {
                return error_reply(500, e.GetMessageString());
            } catch (const std::exception& e) {
                return error_reply(500, e.what());
            }
        };
        // The threshold bounds how long the request thread waits before handing out a job ID.
        const auto threshold = std::chrono::milliseconds(config_.job_threshold_ms);
        if (!route.slow_product) {
            // For a fast product only the preparation is waited for, and produce then runs on the
            // request thread.
            if (ready.wait_for(threshold) == std::future_status::ready) return send(res, answer());
            const std::string id = new_job();
            run_background([this, id, answer] { finish_job(id, answer()); });
            res.status = 202;
            res.set_content(nlohmann::json{{"job_id", id}}.dump(), "application/json");
            return;
        }
        // The answer is made in the background at once; whoever comes second (this request
        // after the threshold, or the finished answer) delivers it.
        struct Pending {
            // Shared between the request and the background task; the mutex orders the reply
            // against the job ID.
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Reply> reply;
            std::string job_id;
        };
        auto pending = std::make_shared<Pending>();
        run_background([this, answer, pending] {
            Reply reply = answer();
            std::string job_id;
            {
                std::lock_guard lock(pending->mutex);
                pending->reply = reply;
                job_id = pending->job_id;
            }
            pending->done.notify_all();
            if (!job_id.empty()) finish_job(job_id, reply);
        });
        std::unique_lock lock(pending->mutex);
        // The lock is held from the wait until job_id is set, so the task either sees no job and
        // this request sends the reply, or sees the ID and finishes the job.
        if (pending->done.wait_for(lock, threshold, [&] { return pending->reply.has_value(); })) {
            return send(res, *pending->reply);
        }
        const std::string id = new_job();
        pending->job_id = id;
        lock.unlock();
        res.status = 202;
        res.set_content(nlohmann::json{{"job_id", id}}.dump(), "application/json");
    });
}

std::string Service::new_job() {
    std::lock_guard lock(mutex_);
    // A counter keeps IDs unique, and the random suffix makes them hard to guess.
    std::string id = "job-" + std::to_string(++job_counter_) + "-" + random_token();
    jobs_.emplace(id, Job{});
    job_order_.push_back(id);
    // Forget the oldest finished jobs; running ones stay until they end.
    for (std::size_t scanned = 0; jobs_.size() > config_.max_jobs && scanned < job_order_.size();) {
        auto it = jobs_.find(job_order_.front());
        if (it != jobs_.end() && it->second.status == "running") {
            job_order_.push_back(job_order_.front());
            ++scanned;
        } else if (it != jobs_.end()) {
            jobs_.erase(it);
        }
        job_order_.pop_front();
    }
    return id;
}

void Service::finish_job(const std::string& id, const Reply& reply) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    // A job already forgotten by new_job is ignored.
    if (it == jobs_.end()) return;
    if (reply.status == 200) {
        it->second.status = "complete";
        it->second.result = reply;
    } else {
        it->second.status = "failed";
        // Parsing without exceptions; the error text falls back to the status code when the body
        // is not a JSON object with a string "error".
        auto doc = nlohmann::json::parse(reply.body, nullptr, false);
        it->second.error = doc.is_object() && doc.contains("error") && doc["error"].is_string()
                               ? doc["error"].get<std::string>()
                               : "failed with HTTP " + std::to_string(reply.status);
    }
}

Reply Service::job_status(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return error_reply(404, "no job " + id);
    nlohmann::json doc{{"job_id", id}, {"status", it->second.status}};
    if (it->second.status == "failed") doc["error"] = it->second.error;
    return {200, "application/json", doc.dump()};
}

Reply Service::job_result(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return error_reply(404, "no job " + id);
    // 409 separates a job that exists but has no result from an unknown ID, which gets 404.
    if (it->second.status == "running") return error_reply(409, "job " + id + " is still running");
    if (it->second.status == "failed")
        return error_reply(409, "job " + id + " failed: " + it->second.error);
    return it->second.result;
}

}  // namespace cadmorph
