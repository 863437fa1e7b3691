/*
 * Builds help pages and usage lines from the CliSpec table instead of CLI11's own layout.
 * render_help writes the description, then the usage line from usage_line. It follows with a
 * Commands section at the top level or an Arguments section for a command, then Options. section
 * pads each left column to the widest entry in that section only. HelpFormatter hooks this into
 * CLI11: make_help maps the app to a table entry by name.
 */
#include "cli/help_formatter.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace pelgrin {

namespace {

using Entry = std::pair<std::string, std::string>;  // left column, description

// Any non-positional argument counts as an option and adds "[OPTIONS]" to the usage line.
bool has_options(const CommandSpec& command) {
    for (const ArgSpec& a : command.args) {
        if (!a.positional) return true;
    }
    return false;
}

std::string positional_text(const ArgSpec& a) {
    return a.required ? "<" + std::string(a.value_name) + ">"
                      : "[" + std::string(a.value_name) + "]";
}

std::string describe(const ArgSpec& a) {
    std::string text(a.help);
    // Each note is appended in brackets, separated by a space. An argument with empty help text
    // gets a description that starts with the bracket.
    auto note = [&](const std::string& n) {
        if (!text.empty()) text += ' ';
        text += "[" + n + "]";
    };
    if (!a.env.empty()) {
        // Shows the value the option would take from the environment right now.
        const char* v = std::getenv(std::string(a.env).c_str());
        // An unset variable shows as nothing after '=', e.g. "[env: NAME=]". The page therefore
        // changes with the caller's environment.
        note("env: " + std::string(a.env) + "=" + (v ? v : ""));
    }
    if (!a.default_value.empty()) note("default: " + std::string(a.default_value));
    if (!a.possible_values.empty()) {
        std::string list;
        for (std::string_view v : a.possible_values) {
            if (!list.empty()) list += ", ";
            list += v;
        }
        note("possible values: " + list);
    }
    return text;
}

void section(std::string& out, std::string_view heading, const std::vector<Entry>& entries) {
    // An empty section prints nothing, not even its heading, so a command with no positionals has
    // no Arguments section.
    if (entries.empty()) return;
    size_t width = 0;
    for (const auto& e : entries) width = std::max(width, e.first.size());
    out += "\n";
    out += heading;
    out += ":\n";
    for (const auto& [left, right] : entries) {
        std::string line = "  " + left;
        // Pads to the section's widest left entry plus two. With a widest of 13 and "once" (4), 11
        // spaces follow, so each description starts at column 17. Entries without a description
        // get no trailing spaces.
        if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
        out += line + "\n";
    }
}

}  // namespace

const CommandSpec* find_command(const CliSpec& cli, std::string_view name) {
    for (const CommandSpec& c : cli.commands) {
        if (c.name == name) return &c;
    }
    // The help command is checked after the regular ones, so a regular command with the same name
    // would be found first.
    if (cli.help_command.name == name) return &cli.help_command;
    return nullptr;
}

std::string usage_line(const CliSpec&, const CommandSpec* command, std::string_view prog) {
    std::string line = "Usage: " + std::string(prog);
    // A null command gives the program's line, with no options or positionals listed.
    if (command == nullptr) return line + " <COMMAND>";
    line += " " + std::string(command->name);
    if (has_options(*command)) line += " [OPTIONS]";
    for (const ArgSpec& a : command->args) {
        if (a.positional) line += " " + positional_text(a);
    }
    return line;
}

std::string render_help(const CliSpec& cli, const CommandSpec* command, std::string_view prog,
                        bool long_form) {
    std::string out;
    if (command == nullptr) {
        if (long_form) {
            // The short description gets its line break added here; the long one carries its own.
            out += cli.long_about;  // ends with a line break already
        } else {
            out += std::string(cli.about) + "\n";
        }
    } else {
        out += std::string(command->description) + "\n";
    }
    out += "\n" + usage_line(cli, command, prog) + "\n";

    std::vector<Entry> options;
    if (command == nullptr) {
        std::vector<Entry> commands;
        for (const CommandSpec& c : cli.commands) commands.emplace_back(c.name, c.description);
        // The help command is always listed last among the commands.
        commands.emplace_back(cli.help_command.name, cli.help_command.description);
        section(out, "Commands", commands);
    } else {
        std::vector<Entry> positionals;
        for (const ArgSpec& a : command->args) {
            if (a.positional) {
                positionals.emplace_back(positional_text(a), describe(a));
            } else {
                options.emplace_back(
                    "--" + std::string(a.flag) + " <" + std::string(a.value_name) + ">",
                    describe(a));
            }
        }
        section(out, "Arguments", positionals);
    }
    // Command options come first; help is always appended after them, and version only on the
    // program page.
    options.emplace_back("-h, --help", "Print help");
    if (command == nullptr) options.emplace_back("-V, --version", "Print version");
    section(out, "Options", options);
    return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string,
                                     CLI::AppFormatMode mode) const {
    // The root app has no parent and gets the program page. A subcommand whose name is not in the
    // table also maps to null, so it gets the program page as well.
    const CommandSpec* command =
        app->get_parent() == nullptr ? nullptr : find_command(cli_, app->get_name());
    // CLI11's All mode selects the long program description; other modes use the short one.
    return render_help(cli_, command, prog_, mode == CLI::AppFormatMode::All);
}

}  // namespace pelgrin
