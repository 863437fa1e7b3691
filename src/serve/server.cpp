#include "serve/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "cli/console.h"
#include "host/public_url.h"
#include "serve/routes.h"

namespace pelgrin {

namespace {

// Connections a browser may hold open at once: several tabs of six keep-alive connections each
// still leave threads for a fresh client.
constexpr std::size_t kServerThreads = 32;
// Idle keep-alive connections give their thread back quickly.
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 10000;

// The system's reason why "0.0.0.0:{port}" cannot be bound, found with a socket of our own set
// up as the HTTP layer sets up its own; nothing when the bind works.
std::optional<std::string> bind_problem(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error_text(errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    std::optional<std::string> problem;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        problem = os_error_text(errno);
    }
    ::close(fd);
    return problem;
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

void answer(const httplib::Request& req, httplib::Response& res, std::mutex& handler_lock) {
    RouteRequest request{req.method, req.target, header(req, "Content-Type"),
                         header(req, "X-Filename"), req.body};
    Reply reply;
    {
        // Handlers run one at a time; the HTTP layer's threads only carry bytes.
        std::lock_guard lock(handler_lock);
        reply = route_request(request);
    }
    res.status = reply.status;
    if (reply.no_store) res.set_header("Cache-Control", "no-store");
    if (reply.exit_after) {
        // The process ends once the answer has been written: the releaser runs when the
        // response is done with, after the last byte went out (or the client left).
        auto body = std::make_shared<std::string>(std::move(reply.body));
        res.set_content_provider(
            body->size(), reply.content_type,
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                sink.write(body->data() + offset, length);
                return true;
            },
            [](bool) { std::_Exit(0); });
        return;
    }
    res.set_content(std::move(reply.body), reply.content_type.c_str());
}

}  // namespace

Status serve(std::uint16_t port) {
    std::string addr = "0.0.0.0:" + std::to_string(port);
    if (auto problem = bind_problem(port)) return fail("bind " + addr + ": " + *problem);

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body leave in separate writes; without this every answer waits for the
    // client's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    server.set_read_timeout(10);
    server.set_write_timeout(10);

    std::mutex handler_lock;
    auto handler = [&handler_lock](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, handler_lock);
    };
    // Every path of every method reaches the one dispatcher; the HTTP layer's own path matching
    // works on decoded paths and is not used.
    const std::string any = "[\\s\\S]*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    server.set_pre_routing_handler(
        [&handler_lock](const httplib::Request& req, httplib::Response& res) {
            static const std::string routed[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                 "PATCH", "DELETE", "OPTIONS"};
            bool known = false;
            for (const std::string& m : routed) known = known || req.method == m;
            if (!known) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // A POST with neither length nor chunked coding has an empty body (curl -X POST); the
            // HTTP layer would refuse it for lack of a length.
            if (req.method == "POST" && !req.has_header("Content-Length") &&
                !req.has_header("Transfer-Encoding")) {
                answer(req, res, handler_lock);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

    errno = 0;
    if (!server.bind_to_port("0.0.0.0", port)) {
        int e = errno;
        return fail("bind " + addr + ": " + (e != 0 ? os_error_text(e) : "cannot bind"));
    }
    write_stdout("norv-pelgrin web app listening on http://" + addr + "\n");
    write_stdout("open it in Tarvex: norv-pelgrin app --port " + std::to_string(port) + "\n");
    write_stdout("or visit: " + public_url(port) + "\n");
    server.listen_after_bind();
    return {};
}

}  // namespace pelgrin
