/*
 * Runs a program as a child process with a chosen argv, environment, stdin and output
 * destinations, then collects its output and exit status. open_stream builds each output end: a
 * capture pipe, /dev/full, a pipe whose reader is closed, or a raw pseudo-terminal. run_program
 * forks and wires descriptors in the child, then in the parent writes stdin, drains captured
 * streams with poll until both close or the deadline passes, and reaps the child.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace pelgrin::testing {

namespace {

// One end for the child (child_fd) and, when the test reads it, one for the parent (read_fd).
struct Stream {
    int child_fd = -1;
    int read_fd = -1;
};

// Leaves a descriptor at -1 when its setup call fails. Every descriptor is O_CLOEXEC, so only the
// dup2 copies made in the child survive execve.
Stream open_stream(StreamTo to) {
    Stream s;
    switch (to) {
        case StreamTo::capture: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) == 0) {
                s.read_fd = p[0];
                s.child_fd = p[1];
            }
            break;
        }
        case StreamTo::dev_full:
            // Writes to /dev/full fail with ENOSPC, which lets tests see how the program handles a
            // failing write.
            s.child_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case StreamTo::closed_pipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) == 0) {
                ::close(p[0]);
                s.child_fd = p[1];
            }
            break;
        }
        case StreamTo::terminal: {
            int master = -1, slave = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
                // Raw mode turns off echo and newline translation, so the parent reads exactly the
                // bytes the child wrote.
                termios t{};
                ::tcgetattr(slave, &t);
                ::cfmakeraw(&t);
                ::tcsetattr(slave, TCSANOW, &t);
                ::fcntl(master, F_SETFD, FD_CLOEXEC);
                ::fcntl(slave, F_SETFD, FD_CLOEXEC);
                s.read_fd = master;
                s.child_fd = slave;
            }
            break;
        }
    }
    return s;
}

}  // namespace

ProgramRun run_program(const std::string& program, const RunOptions& options) {
    // argv0 can override argv[0], while program still names the file that is executed.
    std::vector<std::string> argv_text = {options.argv0.empty() ? program : options.argv0};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    bool has_path = false;
    for (const auto& [name, value] : options.env) {
        env_text.push_back(name + "=" + value);
        // The child gets only options.env; PATH is inherited only when keep_path is set and PATH
        // isn't already given.
        has_path = has_path || name == "PATH";
    }
    if (options.keep_path && !has_path) {
        if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    if (options.stdin_text) {
        // If the stdin pipe cannot be made, a default ProgramRun is returned and nothing is
        // started.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
    }
    Stream out = open_stream(options.out);
    Stream err = open_stream(options.err);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Without stdin text the child reads /dev/null, so it sees end of input at once.
        int in = options.stdin_text ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out.child_fd, 1);
        ::dup2(err.child_fd, 2);
        if (options.out == StreamTo::terminal || options.err == StreamTo::terminal) ::setsid();
        // Exit 126 means chdir failed and 127 means execve returned, so tests can tell setup
        // failures apart.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes the child's ends so a pipe reports end of file once the child closes its
    // own; otherwise reads would wait until the timeout.
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    if (out.child_fd >= 0) ::close(out.child_fd);
    if (err.child_fd >= 0) ::close(err.child_fd);
    if (options.stdin_text) {
        // Small inputs only: the whole text fits the pipe buffer.
        [[maybe_unused]] ssize_t n =
            ::write(in_pipe[1], options.stdin_text->data(), options.stdin_text->size());
        ::close(in_pipe[1]);
    }

    ProgramRun run;
    // Streams that aren't captured have read_fd -1, which poll ignores and the loop treats as
    // already finished.
    pollfd fds[2] = {{out.read_fd, POLLIN, 0}, {err.read_fd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool killed = false;
    char buf[16384];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline passes the child is killed, the loop stops, and any output not yet
        // read is left unread.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // On a poll timeout or error, the loop goes back to check the deadline.
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int wstatus = 0;
    // Waits even after SIGKILL so the child is reaped, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // A signal death is reported as 128 plus the signal number, so the timeout's SIGKILL (9)
        // gives 137.
        run.status = 128 + WTERMSIG(wstatus);
    }
    if (killed) run.err += "\n[killed after timeout]";
    return run;
}

}  // namespace pelgrin::testing
