/*
 * Checks that the completion script for bash, zsh and fish names every command, option, suggested
 * value and the command name it was given, and that the shell can parse it. The definition below
 * is built only for this test. Its help texts carry quotes, brackets, a dollar sign and a
 * backtick, so any text left unquoted would break the parse.
 */
#include "host/completion_script.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

// A definition other than the program's, with texts that need quoting in every shell.
constexpr std::array<std::string_view, 2> kLevels = {"low", "high"};
// The first argument is an option with two suggested values and the second is a required
// positional, so both kinds of argument reach the generator.
constexpr std::array<ArgSpec, 2> kFrobArgs = {
    ArgSpec{.field = "level",
            .flag = "level",
            .value_name = "LEVEL",
            .help = "How hard: it's [very] \"loud\" $HOME `x`",
            .suggested_values = kLevels},
    ArgSpec{.field = "target", .positional = true, .value_name = "TARGET", .required = true},
};
constexpr std::array<CommandSpec, 2> kCommands = {{
    {"frob", "Frob a target: don't worry", "", kFrobArgs},
    {"quiet-down", "No arguments", "", {}},
}};
constexpr std::array<ArgSpec, 1> kHelpArgs = {
    ArgSpec{.field = "command", .positional = true, .value_name = "COMMAND"}};
// library_default points at a path that does not exist, which keeps any real library out of what
// the test sees.
constexpr CliSpec kSpec{.program_name = "tool",
                        .version = "1",
                        .about = "A tool",
                        .long_about = "A tool\n",
                        .group = "Cli",
                        .commands = kCommands,
                        .help_command = {"help", "Print help", "", kHelpArgs},
                        .library_env = "TOOL_LIB",
                        .library_default = "/nonexistent"};

TEST(CompletionScript, EveryShellGetsTheWholeDefinitionAndParses) {
    struct Case {
        CompletionShell shell;
        std::string checker;
    };
    testing::TempDir tmp;
    for (const Case& c :
         {Case{CompletionShell::bash, "/bin/bash"}, Case{CompletionShell::zsh, "/usr/bin/zsh"},
          Case{CompletionShell::fish, "/usr/bin/fish"}}) {
        std::string script = completion_script(kSpec, c.shell, "my-tool");
        SCOPED_TRACE(c.checker);
        for (std::string word : {"frob", "quiet-down", "help", "level", "low", "high", "my-tool"}) {
            EXPECT_NE(script.find(word), std::string::npos) << word;
        }
        // Parsing is checked only where that shell is installed; the word checks above still run
        // for every shell.
        if (!std::filesystem::exists(c.checker)) continue;
        auto file = tmp / "script";
        testing::put_file(file, script);
        testing::RunOptions options;
        // -n makes the shell read and parse the script without running it, and HOME points into
        // the temp dir so the shell sees that rather than the user's home.
        options.args = {"-n", file.string()};
        options.env = {{"HOME", tmp.path().string()}};
        auto run = testing::run_program(c.checker, options);
        EXPECT_EQ(run.status, 0) << run.err << script;
    }
}

}  // namespace
}  // namespace pelgrin
