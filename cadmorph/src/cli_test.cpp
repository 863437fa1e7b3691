/*
 * Runs the built program, CADMORPH_EXE, as a child process and checks its exit status, stdout,
 * stderr and written files for the version, features and usage-error paths. It also runs the
 * CADMORPH_CLI_SCRIPT script to check which webview command lines it accepts. run forks and execs
 * with both streams redirected to files. CliTest gives each test a scratch directory for its
 * inputs and outputs.
 */
#include "cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_shapes.h"

namespace cadmorph {
namespace {

using namespace cadmorph::testing;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program with arguments (no shell), capturing its two output streams in files.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    // Uses one directory per test process and removes it after each call. Its name differs from
    // CliTest's directory, so removing one never touches the other.
    const fs::path dir = fs::temp_directory_path() / ("cadmorph-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child redirects its streams before execve, so the new program inherits these files
        // as its stdout and stderr.
        std::freopen((dir / "out").c_str(), "w", stdout);
        std::freopen((dir / "err").c_str(), "w", stderr);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The child gets only the given variables plus PATH, with a fallback when the parent has
        // no PATH.
        std::vector<std::string> full_env = env;
        full_env.push_back(std::string("PATH=") +
                           (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        for (auto& e : full_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        // This is reached only if execve fails, and the parent then sees status 127.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports status -1.
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "out"), slurp(dir / "err")};
    fs::remove_all(dir);
    return r;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cadmorph-cli-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Compares the whole of stdout, including the newline.
TEST_F(CliTest, VersionNamesTheProgram) {
    const Outcome r = run({CADMORPH_EXE, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "norv-cadmorph " CADMORPH_VERSION "\n");
}

TEST_F(CliTest, FeaturesWritesTheExactBoundingBox) {
    const fs::path step = dir_ / "part.step", out = dir_ / "part-features.json";
    const ChipShape chip = chip_shape();
    std::ofstream(step, std::ios::binary) << step_bytes(chip.shape, chip.parts);
    const Outcome r = run({CADMORPH_EXE, "features", step.string(), "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(slurp(out));
    // The leads reach y = ±3; the body spans x ±2.5 and rises to 1.6.
    const auto& box = doc["bbox_mm"];
    EXPECT_NEAR(box["x"][0].get<double>(), -2.5, 1e-6);
    EXPECT_NEAR(box["x"][1].get<double>(), 2.5, 1e-6);
    EXPECT_NEAR(box["y"][0].get<double>(), -3.0, 1e-6);
    EXPECT_NEAR(box["y"][1].get<double>(), 3.0, 1e-6);
    EXPECT_NEAR(box["z"][0].get<double>(), 0.0, 1e-6);
    EXPECT_NEAR(box["z"][1].get<double>(), 1.6, 1e-6);
    EXPECT_EQ(doc["solids"], 9);
    EXPECT_EQ(doc["faces"], 54);
    EXPECT_GT(doc["triangles"].get<int>(), 0);
    EXPECT_EQ(doc["colors"].size(), 2u);
}

TEST_F(CliTest, FeaturesOfABadFileFailsWithoutOutput) {
    // Three files hold unreadable content, and missing.step is never created. For each, the
    // program must exit with 1, name the file on stderr and write no output.
    std::ofstream(dir_ / "empty.step");
    std::ofstream(dir_ / "text.step") << "just some text\n";
    std::ofstream(dir_ / "broken.step") << "ISO-10303-21;\nHEADER;\nbroken\n";
    for (const char* name : {"empty.step", "text.step", "broken.step", "missing.step"}) {
        const fs::path out = dir_ / (std::string(name) + ".json");
        const Outcome r =
            run({CADMORPH_EXE, "features", (dir_ / name).string(), "--out", out.string()});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << name << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
}

TEST_F(CliTest, UsageErrorsExitWithStatusTwo) {
    // Covers a missing command, an unknown command, an option without a value, a non-numeric port
    // and an unknown up axis. x.step need not exist, because each case fails before any file is
    // read.
    const std::vector<std::vector<std::string>> cases{
        {CADMORPH_EXE},
        {CADMORPH_EXE, "frobnicate"},
        {CADMORPH_EXE, "features", "x.step", "--out"},
        {CADMORPH_EXE, "serve", "--port", "http"},
        {CADMORPH_EXE, "render", "x.step", "--out", "x.png", "--up-axis", "sideways"},
    };
    for (const auto& argv : cases) {
        const Outcome r = run(argv);
        EXPECT_EQ(r.status, 2) << argv.size();
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST_F(CliTest, NorvCliStandInOpensOnlyWebviews) {
    // The one accepted form prints the URL it was given. Each rejected call must exit with 2 and
    // print nothing on stdout.
    const Outcome ok = run({CADMORPH_CLI_SCRIPT, "tarvex", "webview", "open-or-refresh", "--url",
                            "http://127.0.0.1:8777/", "--name", "pelgrin"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "http://127.0.0.1:8777/\n");
    const std::vector<std::vector<std::string>> bad{
        {CADMORPH_CLI_SCRIPT},
        {CADMORPH_CLI_SCRIPT, "tarvex", "webview", "close", "--url", "u", "--name", "n"},
        {CADMORPH_CLI_SCRIPT, "tarvex", "webview", "open-or-refresh", "--url", "u"},
        {CADMORPH_CLI_SCRIPT, "tarvex", "webview", "open-or-refresh", "--url", "u", "--name", "n",
         "--x", "y"},
    };
    for (const auto& argv : bad) {
        const Outcome r = run(argv);
        EXPECT_EQ(r.status, 2) << argv.size();
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace cadmorph
