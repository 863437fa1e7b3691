#pragma once
// Help pages and usage lines in the usual layout: description, blank line, usage line, then
// sections whose entries are indented two spaces with their descriptions in one column.

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

#include "base/cli_spec.h"

namespace pelgrin {

// "Usage: {prog} ...": the program's when `command` is null.
std::string usage_line(const CliSpec& cli, const CommandSpec* command, std::string_view prog);

// The whole page; `long_form` shows the program's long description instead of the short one.
std::string render_help(const CliSpec& cli, const CommandSpec* command, std::string_view prog,
                        bool long_form);

// The command definition named `name` (the help command included), or null.
const CommandSpec* find_command(const CliSpec& cli, std::string_view name);

// Lets the parser print pages from the table: CLI11 hands over the app whose help was asked for.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter(const CliSpec& cli, std::string prog) : cli_(cli), prog_(std::move(prog)) {}
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;

  private:
    const CliSpec& cli_;
    std::string prog_;
};

}  // namespace pelgrin
