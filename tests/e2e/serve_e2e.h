#pragma once
// Shared pieces of the dashboard end-to-end tests: `pelgrin serve` of the test copy on a free
// loopback port with a scrubbed environment, and a client for it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pelgrin::e2e {

namespace fs = std::filesystem;

// A port nothing listens on right now.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends `request` as is on a fresh connection and returns all that comes back until the server
// closes it or a second passes.
inline std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
    ::close(fd);
    return answer;
}

// One `pelgrin serve` child, killed when the object goes.
class ServeProcess {
  public:
    // `env` holds "NAME=value" entries; PATH is added.
    ServeProcess(const fs::path& work, std::vector<std::string> env, int port = free_port())
        : port_(port), out_(work / ".serve-out"), err_(work / ".serve-err") {
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + std::string(PELGRIN_SOURCE_DIR) +
                      "/tests/support/fakebin:" + (path ? path : "/usr/bin:/bin"));
        std::vector<std::string> args = {PELGRIN_EXE, "serve", "--port", std::to_string(port_)};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServeProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    int port() const { return port_; }
    std::string out() const { return read_all(out_); }
    std::string err() const { return read_all(err_); }

    // Waits for the third start-up line, or for the process to end; true when it is serving.
    bool wait_ready() {
        for (int i = 0; i < 2000; ++i) {
            std::string o = out();
            if (std::count(o.begin(), o.end(), '\n') >= 3) return true;
            if (exited(std::chrono::milliseconds(5))) return false;
        }
        return false;
    }
    // True once the process has ended within `wait`; the exit status is then in status().
    bool exited(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (!status_) {
            int ws = 0;
            pid_t r = ::waitpid(pid_, &ws, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    int status() const { return status_.value_or(-2); }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_url_encode(false);
        c.set_connection_timeout(3);
        c.set_read_timeout(5);
        return c;
    }

    nlohmann::json state() const {
        auto res = client().Get("/api/state");
        if (!res) return nullptr;
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // Polls the state until the session stops running (at most `limit`).
    nlohmann::json wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            nlohmann::json s = state();
            if (!s.is_object() || !s.value("running", false) ||
                std::chrono::steady_clock::now() > until) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    int port_;
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace pelgrin::e2e
