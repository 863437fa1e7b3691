/*
 * Turns the argument list into one parsed command or a finished outcome. parse_command_line first
 * rejects what it can name better than CLI11: no arguments, invalid UTF-8, or a bad first word. It
 * then builds a CLI11 app from the CliSpec with every option bound into one shared string map, and
 * parses. It converts CLI11's help, version and error exceptions into text with a status, and
 * fills environment fallbacks and defaults for the chosen command. Finally build_command turns the
 * map into typed arguments. Usage errors carry status 2.
 */
#include "cli/cli_parser.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "base/text.h"
#include "cli/help_formatter.h"

namespace pelgrin {

namespace {

constexpr int kUsageStatus = 2;

struct CommandName {
    std::string_view name;
    CommandId id;
};
constexpr CommandName kIds[] = {
    {"once", CommandId::once},
    {"scan", CommandId::scan},
    {"status", CommandId::status},
    {"rerender", CommandId::rerender},
    {"health", CommandId::health},
    {"config", CommandId::config},
    {"touch-pending", CommandId::touch_pending},
    {"install", CommandId::install},
    {"completions", CommandId::completions},
    {"serve", CommandId::serve},
    {"app", CommandId::app},
};

// Accepts one to five decimal digits, all consumed, up to 65535: "08794" gives 8794, while
// "65536", "+1", "80x" and "123456" give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ParseOutcome usage_error(const CliSpec& cli, const CommandSpec* command, std::string_view prog,
                         std::string reason) {
    // Line breaks in the reason become spaces so the message stays on its "error:" line.
    for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    ParseOutcome outcome;
    outcome.status = kUsageStatus;
    outcome.err = "error: " + reason + "\n\n" + usage_line(cli, command, prog) +
                  "\n\nFor more information, try '--help'.\n";
    return outcome;
}

// The command a raw argument list names, for the usage line of an early error.
const CommandSpec* first_command_named(const CliSpec& cli, const std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        if (const CommandSpec* c = find_command(cli, argv[i])) return c;
    }
    return nullptr;
}

// values is taken by non-const reference because operator[] inserts an empty string for a field
// that was never set.
CliCommand build_command(CommandId id, std::map<std::string, std::string>& values) {
    CliCommand command{.id = id, .args = {}};
    switch (id) {
        case CommandId::once:
            command.args = OnceArgs{values["mpn"]};
            break;
        case CommandId::status:
            command.args = StatusArgs{values["mpn"]};
            break;
        case CommandId::touch_pending:
            command.args = TouchPendingArgs{values["mpn"]};
            break;
        case CommandId::rerender:
            command.args = RerenderArgs{values["mpn"], values["kind"]};
            break;
        case CommandId::completions: {
            CompletionShell shell = CompletionShell::bash;
            // The enum is found by the name's position in kCompletionShellNames, so that list and
            // CompletionShell must keep the same order; the parser has already checked the name
            // against the list.
            for (size_t i = 0; i < std::size(kCompletionShellNames); ++i) {
                if (kCompletionShellNames[i] == values["shell"])
                    shell = static_cast<CompletionShell>(i);
            }
            command.args = CompletionsArgs{shell};
            break;
        }
        case CommandId::serve:
        case CommandId::app:
            command.args = ServeArgs{parse_port(values["port"]).value_or(0)};
            break;
        default:
            break;
    }
    return command;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
    const CliSpec& cli = cli_definition();
    std::string prog =
        argv.empty() ? "pelgrin" : std::filesystem::path(argv[0]).filename().string();
    // With no arguments at all, the top-level help goes to standard error with the usage status.
    if (argv.size() <= 1) {
        return ParseOutcome{.command = std::nullopt,
                            .status = kUsageStatus,
                            .out = {},
                            .err = render_help(cli, nullptr, prog, false)};
    }
    for (size_t i = 1; i < argv.size(); ++i) {
        if (!is_valid_utf8(argv[i])) {
            return usage_error(cli, first_command_named(cli, argv), prog,
                               "invalid UTF-8 was detected in one or more arguments");
        }
    }

    // Before the command word, CLI11 would only say that a command is required; name the culprit.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // Help and version flags may precede the command word; the first other word decides. For
        // example, "pelgrin --verbose once" fails on '--verbose' and "pelgrin frob" on 'frob'.
        if (a == "-h" || a == "--help" || a == "-V" || a == "--version") continue;
        if (!a.empty() && a[0] == '-') {
            return usage_error(cli, nullptr, prog, "unexpected argument '" + a + "' found");
        }
        if (find_command(cli, a) == nullptr) {
            return usage_error(cli, nullptr, prog, "unrecognized subcommand '" + a + "'");
        }
        // Only the first non-flag word is checked here; everything after it is left to CLI11.
        break;
    }

    CLI::App app{std::string(cli.about), prog};
    app.formatter(std::make_shared<HelpFormatter>(cli, prog));
    app.set_help_flag("-h", "Print help");
    // -h ends in CallForHelp and --help in CallForAllHelp; below they differ only in render_help's
    // last argument.
    app.set_help_all_flag("--help", "Print help");
    app.set_version_flag("-V,--version",
                         std::string(cli.program_name) + " " + std::string(cli.version));
    app.require_subcommand(1);

    // Every field lives here; only the one command that is parsed fills its fields.
    std::map<std::string, std::string> values;
    // A CLI11 validator passes on an empty returned string and fails with the returned text
    // otherwise.
    CLI::Validator port_check(
        [](std::string& v) -> std::string {
            return parse_port(v) ? std::string() : "'" + v + "' is not a port number in 0..65535";
        },
        "PORT");
    auto add_command = [&](const CommandSpec& cmd_def) {
        CLI::App* sub = app.add_subcommand(std::string(cmd_def.name), std::string(cmd_def.description));
        for (const ArgSpec& a : cmd_def.args) {
            std::string name =
                a.positional ? std::string(a.value_name) : "--" + std::string(a.flag);
            CLI::Option* opt =
                sub->add_option(name, values[std::string(a.field)], std::string(a.help));
            opt->type_name(std::string(a.value_name));
            if (!cmd_def.group.empty()) opt->group(std::string(cmd_def.group));
            if (a.required) opt->required();
            if (!a.possible_values.empty()) {
                opt->check(CLI::IsMember(
                    std::vector<std::string>(a.possible_values.begin(), a.possible_values.end())));
            }
            if (a.field == "port") opt->check(port_check);
        }
    };
    for (const CommandSpec& cmd_def : cli.commands) add_command(cmd_def);
    add_command(cli.help_command);

    // CLI11 consumes a vector from its back, so the arguments are reversed; stopping at rend() - 1
    // leaves out the program name.
    std::vector<std::string> reversed(argv.rbegin(), argv.rend() - 1);
    // Resolves the subcommand CLI11 parsed back to its spec, or nullptr when parsing stopped
    // before reaching one.
    auto selected = [&]() -> const CommandSpec* {
        auto subs = app.get_subcommands();
        return subs.empty() ? nullptr : find_command(cli, subs.front()->get_name());
    };
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return ParseOutcome{.command = std::nullopt,
                            .status = 0,
                            .out = render_help(cli, selected(), prog, false),
                            .err = {}};
    } catch (const CLI::CallForAllHelp&) {
        return ParseOutcome{.command = std::nullopt,
                            .status = 0,
                            .out = render_help(cli, selected(), prog, true),
                            .err = {}};
    } catch (const CLI::CallForVersion& e) {
        return ParseOutcome{
            .command = std::nullopt, .status = 0, .out = std::string(e.what()) + "\n", .err = {}};
    } catch (const CLI::ParseError& e) {
        // A ParseError shows the usage line of the parsed command when one was reached.
        return usage_error(cli, selected(), prog, e.what());
    }

    const CommandSpec* chosen = selected();
    // help is parsed like a command. With no topic it renders what --help renders; with a known
    // topic it renders what -h shows for that command; an unknown topic is a usage error.
    if (chosen == &cli.help_command) {
        std::string topic = values["command"];
        if (topic.empty())
            return ParseOutcome{.command = std::nullopt,
                                .status = 0,
                                .out = render_help(cli, nullptr, prog, true),
                                .err = {}};
        const CommandSpec* named = find_command(cli, topic);
        if (named == nullptr) {
            return usage_error(cli, chosen, prog, "unrecognized subcommand '" + topic + "'");
        }
        return ParseOutcome{.command = std::nullopt,
                            .status = 0,
                            .out = render_help(cli, named, prog, false),
                            .err = {}};
    }
    // Environment fallbacks are read here, for the chosen command only, and checked like the
    // option itself; then defaults.
    CLI::App* sub = app.get_subcommands().front();
    for (const ArgSpec& a : chosen->args) {
        // Positional arguments and flags given on the line keep their parsed text. Otherwise
        // rerender's kind becomes "all", and port takes PELGRIN_PORT when set, else "8794".
        if (a.positional || sub->count("--" + std::string(a.flag)) > 0) continue;
        std::string& v = values[std::string(a.field)];
        if (!a.env.empty()) {
            if (const char* env = std::getenv(std::string(a.env).c_str())) {
                v = env;
                // The environment value never went through the CLI11 validator, so the port check
                // is repeated here with the variable's name in the message.
                if (a.field == "port" && !parse_port(v)) {
                    return usage_error(cli, chosen, prog,
                                       "--port: '" + std::string(env) + "' (from " +
                                           std::string(a.env) +
                                           ") is not a port number in 0..65535");
                }
                continue;
            }
        }
        v = a.default_value;
    }
    // kIds maps the chosen name to its CommandId; the error after the loop is reached only by a
    // spec whose name is missing from kIds.
    for (const CommandName& n : kIds) {
        if (n.name == chosen->name) {
            return ParseOutcome{
                .command = build_command(n.id, values), .status = 0, .out = {}, .err = {}};
        }
    }
    return usage_error(cli, nullptr, prog,
                       "unrecognized subcommand '" + std::string(chosen->name) + "'");
}

}  // namespace pelgrin
