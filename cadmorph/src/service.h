#pragma once
// `norv-cadmorph serve`: the conversion service over HTTP. Each distinct STEP body is prepared
// (loaded and tessellated) once and kept in a small LRU cache; a request whose model is not
// ready within the job threshold is answered 202 with a job that finishes in the background.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "render.h"

namespace cadmorph {

inline constexpr int kMaxImageSide = 4096;

struct ServiceConfig {
    std::string host = "127.0.0.1";
    int port = 8790;  // 0: any free port
    int job_threshold_ms = 1000;
    std::size_t cached_models = 8;
    std::size_t max_jobs = 512;  // finished jobs beyond this are forgotten, oldest first
    int background_threads = 0;  // 0: one per core, at least two
};

// A model ready for every product: the loaded B-rep and its tessellation.
struct Prepared {
    Model model;
    Mesh mesh;
};
Result<std::shared_ptr<const Prepared>> prepare_model(std::string_view step_bytes);

// What a route answers: the status, the content type and the body.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};
Reply error_reply(int status, std::string_view message);

// A POST route that works on the STEP body. `check` looks at the query before any model work
// (an error reply refuses the request); `produce` makes the answer from the prepared model.
struct ModelRoute {
    std::string path;
    std::function<std::optional<Reply>(const httplib::Request&)> check;
    std::function<Reply(const httplib::Request&, const Prepared&)> produce;
    // Whether the job threshold covers making the product as well as preparing the model
    // (outlines and embossing take time of their own).
    bool slow_product = false;
};

class Service {
  public:
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the listening socket; returns the port, or -1.
    int bind();
    // Serves until stop(); call after bind().
    void listen();
    void stop();

    // Models prepared so far (cache misses), for tests and logs.
    std::size_t preparations() const;

  private:
    struct CacheEntry {
        std::string body;
        std::shared_future<Result<std::shared_ptr<const Prepared>>> ready;
    };
    struct Job {
        std::string status = "running";
        std::string error;
        Reply result;
    };

    void add_model_route(const ModelRoute& route);
    std::shared_future<Result<std::shared_ptr<const Prepared>>> model_for(std::string body);
    std::string new_job();
    void finish_job(const std::string& id, const Reply& reply);
    void run_background(std::function<void()> task);
    Reply job_status(const std::string& id);
    Reply job_result(const std::string& id);

    ServiceConfig config_;
    httplib::Server server_;

    mutable std::mutex mutex_;     // guards the cache, the jobs and the counters
    std::list<CacheEntry> cache_;  // most recently used first
    std::map<std::string, Job> jobs_;
    std::deque<std::string> job_order_;
    std::size_t preparations_ = 0;
    std::uint64_t job_counter_ = 0;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace cadmorph
