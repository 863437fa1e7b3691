// fake-cadmorph-service: the fake conversion service as a program, for browser tests and for
// trying pelgrin by hand. Serves good answers on 127.0.0.1 until killed.
//
//   fake-cadmorph-service [--port N] [--delay-ms N] [--fail UPAXIS:WIDTH]... [--async]

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_service.h"

namespace {

// Exit code 2 marks a bad command line, which keeps it apart from 1, the code for a service that
// failed to start.
int usage() {
    std::cerr << "usage: fake-cadmorph-service [--port N] [--delay-ms N] [--fail UPAXIS:WIDTH]... "
                 "[--async]\n";
    return 2;
}

// Accepts only a whole non-negative decimal number: "12" gives 12, while "", "12x" and "-1" are
// refused.
bool parse_number(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This port is used when --port is absent; --port 0 asks FakeService for an ephemeral port
    // instead.
    long port = 8790;
    long delay_ms = 0;
    bool async = false;
    std::vector<std::pair<std::string, long>> failures;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A flag that needs a value but comes last fails this check and falls through to usage.
        bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            if (!parse_number(argv[++i], port) || port > 65535) return usage();
        } else if (arg == "--delay-ms" && has_value) {
            if (!parse_number(argv[++i], delay_ms)) return usage();
        } else if (arg == "--fail" && has_value) {
            std::string rule = argv[++i];
            // The rule splits at its first colon, so "z:512" gives up axis "z" and width 512; a
            // rule with no colon or a non-numeric width is refused.
            std::size_t colon = rule.find(':');
            long width = 0;
            if (colon == std::string::npos || !parse_number(rule.c_str() + colon + 1, width)) {
                return usage();
            }
            failures.emplace_back(rule.substr(0, colon), width);
        } else if (arg == "--async") {
            async = true;
        } else {
            return usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // SIGINT and SIGTERM are blocked before the service starts, so they stay pending for sigwait
    // below instead of ending the process abruptly.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server threads inherit the mask

    try {
        pelgrin::testing::FakeService service(static_cast<int>(port));
        service.set_render_delay(std::chrono::milliseconds(delay_ms));
        service.set_async(async);
        for (const auto& [axis, width] : failures) {
            service.fail_render(axis, static_cast<std::uint32_t>(width));
        }
        // std::endl flushes the line, so a script that launched the program sees it at once.
        std::cout << "fake-cadmorph-service listening on " << service.base_url() << std::endl;
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives; leaving the try block then destroys the service.
        sigwait(&signals, &sig);
    } catch (const std::exception& e) {
        std::cerr << "fake-cadmorph-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
