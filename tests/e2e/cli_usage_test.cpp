// Help, version and usage errors of the command line.

#include <gtest/gtest.h>

#include "cli_e2e.h"

namespace pelgrin::e2e {
namespace {

// Checks help, version and usage-error output as bytes on the two streams, together with the exit
// status. Table-driven cases pair an argument list with an expected prefix and substring, or with
// an expected reason and usage line. Help and version go to standard output with status 0. Usage
// errors go to standard error in a fixed five-part layout with status 2. The last tests confirm
// that PELGRIN_PORT is validated only by the commands that take it, and that a usage error changes
// no files.
struct HelpCase {
    std::vector<std::string> args;
    std::string starts_with;  // first bytes of standard output
    std::string contains;
};

TEST(CliUsage, HelpAndVersionGoToStdoutWithStatusZero) {
    const std::vector<HelpCase> cases = {
        {{"--version"}, "norv-pelgrin 0.6.0\n", ""},
        {{"-V"}, "norv-pelgrin 0.6.0\n", ""},
        {{"-h"},
         "Render symbol/footprint/3D thumbnails for ferrow library entries.\n\nUsage: "
         "pelgrin-testcopy <COMMAND>\n",
         "  touch-pending  Manually mark a chip's thumbnails as out-of-date (touches "
         "`.thumb-pending`)\n"},
        {{"--help"},
         "pelgrin renders three thumbnails per chip in the ferrow\nlibrary and drops them next to "
         "the source "
         "files:\n  \n<MPN>-symbol.svg     Norv-themed KiCad symbol (kicad-cli + tintkit)\n",
         "\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n"},
        {{"help"},
         "pelgrin renders three thumbnails",
         "  help           Print this message or the help of the given subcommand(s)\n"},
        {{"help", "rerender"},
         "Re-render only one kind for one chip (sym, fp, 3d, or all)\n\nUsage: pelgrin-testcopy "
         "rerender [OPTIONS] <MPN>\n",
         "  --kind <KIND>  Which thumbnail to re-render. Default = all three [default: all]\n"},
        {{"completions", "-h"},
         "Print shell completions to stdout: `pelgrin completions bash`\n",
         "Arguments:\n  <SHELL>  [possible values: bash, zsh, fish]\n"},
        {{"serve", "--help"},
         "Run the web app:",
         "  --port <PORT>  Port to bind the web app on [env: PELGRIN_PORT=] [default: 8794]\n"},
    };
    // The trace is set before the checks, so any failure shows the command and its first argument.
    for (const auto& c : cases) {
        auto run = pelgrin(c.args);
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The starts_with field is compared as a prefix. An empty contains string always matches,
        // because find of an empty string returns 0.
        EXPECT_EQ(run.out.substr(0, c.starts_with.size()), c.starts_with);
        EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
    }
}

TEST(CliUsage, CommandPageAlignsDescriptionsAndShowsCurrentEnvironmentValue) {
    // The help page shows the current PELGRIN_PORT value inside the env tag, next to the default.
    auto run = pelgrin({"app", "--help"}, {{"PELGRIN_PORT", "9000"}});
    EXPECT_EQ(
        run.out,
        "Open the web app in a Tarvex webview tab (starts `serve` if needed)\n"
        "\n"
        "Usage: pelgrin-testcopy app [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  --port <PORT>  Port to bind the web app on [env: PELGRIN_PORT=9000] [default: 8794]\n"
        "  -h, --help     Print help\n");
}

TEST(CliUsage, NoArgumentsPrintsHelpOnStderrWithStatusTwo) {
    // With no arguments, help goes to standard error and the status is 2, not 0.
    auto run = pelgrin({});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: pelgrin-testcopy <COMMAND>\n"), std::string::npos);
    EXPECT_NE(run.err.find("  once           Render all three thumbnails"), std::string::npos);
}

TEST(CliUsage, UsageLineShowsTheInvokedFileName) {
    testing::RunOptions options;
    // The usage line shows only the final component of argv0, so /opt/somewhere/pelgrin shows as
    // pelgrin. Other tests see the test binary's name.
    options.argv0 = "/opt/somewhere/pelgrin";
    auto run = pelgrin({"once"}, {}, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("\n\nUsage: pelgrin once <MPN>\n\n"), std::string::npos) << run.err;
}

struct ErrorCase {
    std::vector<std::string> args;
    Env env;
    std::string reason;  // part of the one-line reason
    std::string usage;   // the usage line of the command concerned
};

TEST(CliUsage, UsageErrorsGiveReasonUsageLineAndPointerWithStatusTwo) {
    // 65536 is one past the largest port, 65535. -1 is reported by option name, and a non-UTF-8
    // byte in an argument is rejected while parsing.
    const std::vector<ErrorCase> cases = {
        {{"frobnicate"},
         {},
         "unrecognized subcommand 'frobnicate'",
         "Usage: pelgrin-testcopy <COMMAND>"},
        {{"--verbose"}, {}, "unexpected argument '--verbose'", "Usage: pelgrin-testcopy <COMMAND>"},
        {{"status", "--verbose", "X"}, {}, "--verbose", "Usage: pelgrin-testcopy status <MPN>"},
        {{"once"}, {}, "MPN", "Usage: pelgrin-testcopy once <MPN>"},
        {{"status", "A", "B"}, {}, "not expected: B", "Usage: pelgrin-testcopy status <MPN>"},
        {{"scan", "extra"}, {}, "not expected: extra", "Usage: pelgrin-testcopy scan"},
        {{"completions", "powershell"},
         {},
         "powershell not in {bash,zsh,fish}",
         "Usage: pelgrin-testcopy completions <SHELL>"},
        {{"completions", "Bash"}, {}, "Bash not in", "Usage: pelgrin-testcopy completions <SHELL>"},
        {{"serve", "--port", "65536"},
         {},
         "'65536' is not a port number",
         "Usage: pelgrin-testcopy serve [OPTIONS]"},
        {{"serve", "--port", "-1"}, {}, "--port", "Usage: pelgrin-testcopy serve [OPTIONS]"},
        {{"app", "--port", "80x"},
         {},
         "'80x' is not a port number",
         "Usage: pelgrin-testcopy app [OPTIONS]"},
        {{"serve"},
         {{"PELGRIN_PORT", "abc"}},
         "PELGRIN_PORT",
         "Usage: pelgrin-testcopy serve [OPTIONS]"},
        {{"serve"},
         {{"PELGRIN_PORT", "70000"}},
         "'70000'",
         "Usage: pelgrin-testcopy serve [OPTIONS]"},
        {{"status", "NE\xff"}, {}, "invalid UTF-8", "Usage: pelgrin-testcopy status <MPN>"},
        {{"help", "nope"},
         {},
         "unrecognized subcommand 'nope'",
         "Usage: pelgrin-testcopy help [COMMAND]"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        auto run = pelgrin(c.args, c.env);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // One reason line, a blank line, the usage line, a blank line, the pointer.
        ASSERT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
        // Splitting at the first newline separates the reason line from the fixed tail. The tail
        // starts with that newline, so the expected text begins with two newlines.
        size_t first_break = run.err.find('\n');
        EXPECT_NE(run.err.substr(0, first_break).find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(first_break),
                  "\n\n" + c.usage + "\n\nFor more information, try '--help'.\n");
    }
}

TEST(CliUsage, PortFromEnvironmentIsReadOnlyByTheCommandsThatTakeIt) {
    testing::TempDir tmp;
    // status does not read PELGRIN_PORT, so the bad value is ignored and the run fails only
    // because the chip is missing, with status 1.
    auto run = pelgrin({"status", "NOPE"},
                       {{"PELGRIN_PORT", "abc"}, {"FERROW_LIBRARY", tmp.path().string()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: chip not in library: " + (tmp / "NOPE").string() + "\n");
}

TEST(CliUsage, UsageErrorTouchesNoFile) {
    testing::TempDir tmp;
    fs::create_directories(tmp / "lib/X");
    // The extra argument is rejected while parsing, before any file work, so no marker is created
    // for X.
    auto run = pelgrin({"touch-pending", "X", "Y"}, {{"FERROW_LIBRARY", (tmp / "lib").string()}});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(fs::exists(tmp / "lib/X/.thumb-pending"));
}

}  // namespace
}  // namespace pelgrin::e2e
