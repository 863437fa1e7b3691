// Console bytes on terminals and elsewhere, and failed writes.

#include <gtest/gtest.h>

#include "cli_e2e.h"

namespace pelgrin::e2e {
namespace {

// Runs the program with standard output or standard error sent to a full device, to a pipe whose
// reader has gone, or to a terminal, and checks the exit status and the exact bytes. SetUp makes a
// library root with one chip directory that holds only a STEP source, and passes that root through
// the environment. With that setup, status and touch-pending succeed for NE555DR and fail for
// MISSING. A failed write must end with status 101. Colour escape sequences may appear only on a
// stream that is itself a terminal, and each stream is judged separately.
class CliConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp / "lib/NE555DR");
        testing::put_file(tmp / "lib/NE555DR/NE555DR.step", "ISO-10303-21;");
        env = {{"FERROW_LIBRARY", (tmp / "lib").string()}};
    }
    testing::TempDir tmp;
    Env env;
};

TEST_F(CliConsole, FailedWritesEndWithStatus101) {
    const std::vector<std::vector<std::string>> commands = {
        {"--version"}, {"--help"}, {"status", "NE555DR"}, {"completions", "bash"}};
    // Each command runs against both broken sinks: four commands times two sinks makes eight runs.
    // The trace names the pair that failed.
    for (testing::StreamTo to : {testing::StreamTo::dev_full, testing::StreamTo::closed_pipe}) {
        for (const auto& args : commands) {
            SCOPED_TRACE(args.front() +
                         (to == testing::StreamTo::dev_full ? " /dev/full" : " closed pipe"));
            testing::RunOptions options;
            options.out = to;
            auto run = pelgrin(args, env, options);
            EXPECT_EQ(run.status, 101);
            EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos)
                << run.err;
        }
    }
}

TEST_F(CliConsole, FailedWriteToStderrEndsWithStatus101) {
    testing::RunOptions options;
    options.err = testing::StreamTo::closed_pipe;
    // The missing chip makes the program write an error line, and that line then hits the closed
    // pipe. The error text cannot be captured, so only the status is checked.
    auto run = pelgrin({"status", "MISSING"}, env, options);
    EXPECT_EQ(run.status, 101);
}

TEST_F(CliConsole, TerminalGetsColoursAndRedirectedStreamDoesNot) {
    testing::RunOptions options;
    options.out = testing::StreamTo::terminal;
    auto run = pelgrin({"status", "NE555DR"}, env, options);
    EXPECT_EQ(run.status, 0);
    // Only the first line is compared, up to and including its newline: the chip name wrapped in
    // one colour sequence and a reset.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "\x1b[36mNE555DR\x1b[0m\n");
    EXPECT_NE(run.out.find("  \x1b[2msources\x1b[0m    sym=·  mod=·  step=✓\n"), std::string::npos)
        << run.out;

    // Standard output on a terminal, standard error redirected: the error line is plain.
    auto missing = pelgrin({"touch-pending", "MISSING"}, env, options);
    // Standard error is not a terminal in this run, so its line has no escape sequences even
    // though standard output is a terminal.
    EXPECT_EQ(missing.err, "ERROR: chip not in library: " + (tmp / "lib/MISSING").string() + "\n");

    // Standard error on a terminal, standard output redirected.
    testing::RunOptions err_tty;
    err_tty.err = testing::StreamTo::terminal;
    auto coloured = pelgrin({"touch-pending", "MISSING"}, env, err_tty);
    EXPECT_EQ(coloured.err, "\x1b[31m\x1b[1mERROR:\x1b[0m chip not in library: " +
                                (tmp / "lib/MISSING").string() + "\n");
    auto marked = pelgrin({"touch-pending", "NE555DR"}, env, err_tty);
    EXPECT_EQ(marked.out, "OK: marked NE555DR as pending — next `scan` will re-render\n");
}

TEST_F(CliConsole, OkLineOnTerminalKeepsItsTag) {
    testing::RunOptions options;
    options.out = testing::StreamTo::terminal;
    auto run = pelgrin({"touch-pending", "NE555DR"}, env, options);
    EXPECT_EQ(run.out,
              "\x1b[32m\x1b[1mOK:\x1b[0m marked NE555DR as pending — next `scan` will re-render\n");
}

}  // namespace
}  // namespace pelgrin::e2e
