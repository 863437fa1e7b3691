/*
 * Holds the whole command line as constant data: shared argument specs, the eleven commands with
 * their arguments, the help command, and the program's name and version, gathered in one CliSpec
 * that cli_definition hands out. The parser and the completion script generator both read this one
 * object, so a change here changes parsing, help text and completions together.
 */
#include "cli/cli_definition.h"

#include <array>

#include "library/chip.h"

namespace pelgrin {

namespace {

constexpr std::string_view kLongAbout =
    "pelgrin renders three thumbnails per chip in the ferrow\n"
    "library and drops them next to the source files:\n"
    "  \n"
    "<MPN>-symbol.svg     Norv-themed KiCad symbol (kicad-cli + tintkit)\n"
    "<MPN>-footprint.svg  PadScope-styled footprint (kicad-cli + dark grid)\n"
    "<MPN>-3d-iso.png     OCCT-direct render via service-cadmorph /thumbnail\n";

// One MPN spec is shared by once, status, touch-pending and rerender; it is positional and
// required, so those commands fail to parse without it.
constexpr ArgSpec kMpn{.field = "mpn",
                       .positional = true,
                       .value_name = "MPN",
                       .required = true,
                       .hint = ValueHint::chip_name};

constexpr std::array<ArgSpec, 1> kMpnOnly = {kMpn};

// Only the values the command accepts are offered for completion; the parser takes any text.
constexpr std::array<std::string_view, 2> kKindSuggestions = {"3d", "all"};

constexpr std::array<ArgSpec, 2> kRerenderArgs = {
    kMpn,
    ArgSpec{.field = "kind",
            .flag = "kind",
            .value_name = "KIND",
            .default_value = "all",
            .help = "Which thumbnail to re-render. Default = all three",
            .suggested_values = kKindSuggestions},
};

// The parser enforces possible_values, and build_command maps the accepted name's index in
// kCompletionShellNames to the CompletionShell value.
constexpr std::array<ArgSpec, 1> kShellArgs = {
    ArgSpec{.field = "shell",
            .positional = true,
            .value_name = "SHELL",
            .required = true,
            .possible_values = kCompletionShellNames},
};

// When --port is absent the parser tries PELGRIN_PORT, then "8794"; both the flag and the
// environment value must parse as 0..65535.
constexpr std::array<ArgSpec, 1> kPortArgs = {
    ArgSpec{.field = "port",
            .flag = "port",
            .value_name = "PORT",
            .default_value = "8794",
            .env = "PELGRIN_PORT",
            .help = "Port to bind the web app on"},
};

// Command names must match the parser's name-to-id table; a name missing there parses but ends in
// an "unrecognized subcommand" error.
constexpr std::array<CommandSpec, 11> kCommands = {{
    {"once", "Render all three thumbnails for one chip (writes alongside the source files)",
     "OnceArgs", kMpnOnly},
    {"scan", "Render every chip in the library that has a `.thumb-pending` marker", "", {}},
    {"status", "Show which thumbnails exist + which sources are present for one chip", "StatusArgs",
     kMpnOnly},
    {"rerender", "Re-render only one kind for one chip (sym, fp, 3d, or all)", "RerenderArgs",
     kRerenderArgs},
    {"health", "Probe local kicad-cli + cadmorph + service-cadmorph reachability", "", {}},
    {"config", "Print resolved library root + cadmorph binary location", "", {}},
    {"touch-pending", "Manually mark a chip's thumbnails as out-of-date (touches `.thumb-pending`)",
     "TouchPendingArgs", kMpnOnly},
    {"install",
     "Install SKILL.md + bash completions (fetches fresh SKILL.md from the wiki)",
     "",
     {}},
    {"completions", "Print shell completions to stdout: `pelgrin completions bash`",
     "CompletionsArgs", kShellArgs},
    {"serve",
     "Run the web app: a live dashboard that renders every icon for a STEP file in real-time, with "
     "per-icon "
     "size / format / transparency",
     "ServeArgs", kPortArgs},
    {"app", "Open the web app in a Tarvex webview tab (starts `serve` if needed)", "ServeArgs",
     kPortArgs},
}};

constexpr std::array<ArgSpec, 1> kHelpArgs = {
    ArgSpec{.field = "command", .positional = true, .value_name = "COMMAND"},
};

// --version prints program_name and version joined by a space, here "norv-pelgrin 0.6.0".
constexpr CliSpec kCli{
    .program_name = "norv-pelgrin",
    .version = "0.6.0",
    .about = "Render symbol/footprint/3D thumbnails for ferrow library entries.",
    .long_about = kLongAbout,
    .group = "Cli",
    .commands = kCommands,
    .help_command = {"help", "Print this message or the help of the given subcommand(s)", "",
                     kHelpArgs},
    .library_env = "FERROW_LIBRARY",
    .library_default = kDefaultLibraryRoot,
};

}  // namespace

// The object is a constant with static storage, so the reference stays valid for the whole run.
const CliSpec& cli_definition() {
    return kCli;
}

}  // namespace pelgrin
