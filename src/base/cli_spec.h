#pragma once
// The shape of a command-line definition, as plain data: the parser, the help pages and the
// shell-completion generator all walk the same table.

#include <span>
#include <string_view>

namespace pelgrin {

// The shells a completion script can be generated for, in this order.
enum class CompletionShell { bash, zsh, fish };
inline constexpr std::string_view kCompletionShellNames[] = {"bash", "zsh", "fish"};

// What a value stands for, so that completion scripts can offer candidates.
enum class ValueHint { any, chip_name };

struct ArgSpec {
    std::string_view field{};  // name of the field it fills ("mpn", "kind", ...)
    bool positional = false;
    std::string_view flag{};        // long option without dashes ("kind"); empty for positionals
    std::string_view value_name{};  // "MPN", "KIND", ...
    bool required = false;
    std::string_view default_value{};  // empty: none
    std::string_view env{};            // environment fallback; empty: none
    std::string_view help{};
    std::span<const std::string_view> possible_values{};  // enforced by the parser; empty: any text
    std::span<const std::string_view> suggested_values{};  // offered by completions only
    ValueHint hint = ValueHint::any;
};

struct CommandSpec {
    std::string_view name{};
    std::string_view description{};
    std::string_view group{};  // name of its argument record ("OnceArgs"); empty: none
    std::span<const ArgSpec> args{};
};

struct CliSpec {
    std::string_view program_name{};  // "norv-pelgrin"
    std::string_view version{};
    std::string_view about{};
    std::string_view long_about{};
    std::string_view group{};  // "Cli"
    std::span<const CommandSpec> commands{};
    CommandSpec help_command;  // the parser's own "help [COMMAND]", listed after the commands
    // Where chip names come from, for completing MPNs.
    std::string_view library_env{};
    std::string_view library_default{};
};

}  // namespace pelgrin
