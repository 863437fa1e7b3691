#pragma once
// The program's command line as data, and the parsed command it produces.

#include <cstdint>
#include <string>
#include <variant>

#include "base/cli_spec.h"

namespace pelgrin {

const CliSpec& cli_definition();

enum class CommandId {
    once,
    scan,
    status,
    rerender,
    health,
    config,
    touch_pending,
    install,
    completions,
    serve,
    app
};

struct OnceArgs {
    std::string mpn;
};
struct StatusArgs {
    std::string mpn;
};
struct RerenderArgs {
    std::string mpn;
    std::string kind;
};
struct TouchPendingArgs {
    std::string mpn;
};
struct CompletionsArgs {
    CompletionShell shell = CompletionShell::bash;
};
struct ServeArgs {
    std::uint16_t port = 0;
};

// One variant per command; `id` tells serve and app apart, which share their arguments.
struct CliCommand {
    CommandId id = CommandId::scan;
    std::variant<std::monostate, OnceArgs, StatusArgs, RerenderArgs, TouchPendingArgs,
                 CompletionsArgs, ServeArgs>
        args;
};

}  // namespace pelgrin
