/*
 * Holds the program's entry logic. app_main turns argv into strings and lets parse_command_line
 * choose between a command and a finished outcome (help, version or usage error text with its
 * status). A command goes to run, which dispatches on its id to one command function and returns
 * that function's exit status.
 */
#include "cli/app_main.h"

#include <csignal>
#include <string>
#include <vector>

#include "cli/cli_parser.h"
#include "cli/console.h"
#include "cli/inspection_commands.h"
#include "host/app_command.h"
#include "host/completion_script.h"
#include "host/install_command.h"
#include "library/batch_commands.h"
#include "serve/server.h"

namespace pelgrin {

namespace {

// Each case reads the variant alternative that build_command stores for that id, and std::get
// throws std::bad_variant_access when they differ; serve and app both read ServeArgs.
int run(const CliCommand& command) {
    switch (command.id) {
        case CommandId::once:
            return run_once(std::get<OnceArgs>(command.args).mpn);
        case CommandId::scan:
            return run_scan();
        case CommandId::rerender: {
            const auto& a = std::get<RerenderArgs>(command.args);
            return run_rerender(a.mpn, a.kind);
        }
        case CommandId::status:
            return run_status(std::get<StatusArgs>(command.args).mpn);
        case CommandId::config:
            return run_config();
        case CommandId::health:
            return run_health();
        case CommandId::touch_pending:
            return run_touch_pending(std::get<TouchPendingArgs>(command.args).mpn);
        case CommandId::serve: {
            auto served = serve(std::get<ServeArgs>(command.args).port);
            if (!served) {
                print_error("serve failed: " + served.error().message);
                return 1;
            }
            return 0;
        }
        case CommandId::app: {
            auto opened = open_app(std::get<ServeArgs>(command.args).port);
            if (!opened) {
                print_error("could not open app: " + opened.error().message);
                print_hint("Is the server running? Try `pelgrin serve` in another shell.");
                return 1;
            }
            return 0;
        }
        case CommandId::install:
            // The completion script is passed as a function, so run_install builds the bash script
            // only when it calls it.
            return run_install([] {
                return completion_script(cli_definition(), CompletionShell::bash, "pelgrin");
            });
        case CommandId::completions:
            write_stdout(completion_script(
                cli_definition(), std::get<CompletionsArgs>(command.args).shell, "pelgrin"));
            return 0;
    }
    // Reached only for a value outside the listed enumerators.
    return kExitInternal;
}

}  // namespace

int app_main(int argc, char** argv) {
    // A closed pipe must show up as a failed write (status 101), not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // argv[0] is kept, because the parser takes the program name from it.
    std::vector<std::string> args(argv, argv + argc);
    ParseOutcome parsed = parse_command_line(args);
    if (!parsed.command) {
        if (!parsed.out.empty()) write_stdout(parsed.out);
        if (!parsed.err.empty()) write_stderr(parsed.err);
        return parsed.status;
    }
    return run(*parsed.command);
}

}  // namespace pelgrin
