// install, app and completions.

#include <gtest/gtest.h>

#include "cli_e2e.h"
#include "support/fake_service.h"

namespace pelgrin::e2e {
namespace {

constexpr const char* kSkillPath = "/api/pages/norv/norv-pelgrin/files/SKILL.md";
// The exact text an install appends to .bashrc. The tests expect it to appear once, even after a
// second install.
const std::string kHook =
    "\n# pelgrin completions\neval \"$(pelgrin completions bash 2>/dev/null)\"\n";

class CliInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        home = tmp / "home";
        fs::create_directories(home);
        testing::put_file(home / ".bashrc", "export A=1\n");
    }
    // HOME confines every installed file to the temp tree. The two test variables send the skill
    // download to the fake service and set the host name that later appears in the hints.
    Env env_for(const std::string& url) {
        return {{"HOME", home.string()},
                {"PELGRIN_TEST_WIKI_URL", url},
                {"PELGRIN_TEST_WIKI_HOST", "wiki.test"}};
    }
    std::string url() const { return wiki.base_url() + kSkillPath; }
    fs::path skill() const { return home / ".claude/skills/norv-pelgrin/SKILL.md"; }
    fs::path completion() const {
        return home / ".local/share/bash-completion/completions/pelgrin";
    }

    testing::TempDir tmp;
    testing::FakeService wiki;
    fs::path home;
};

TEST_F(CliInstall, WritesSkillCompletionAndHookOnce) {
    wiki.always(std::string("GET ") + kSkillPath,
                testing::FakeReply{200, "# Skill é\n", "text/markdown", {}});
    // The reported size counts bytes, not characters. In "# Skill é\n" the eight ASCII characters
    // before é, plus two bytes for é in UTF-8, plus the newline, give 11.
    auto run = pelgrin({"install"}, env_for(url()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "OK: skill installed at " + skill().string() +
                  " (11 bytes from wiki)\n"
                  "OK: bash completions at " +
                  completion().parent_path().string() +
                  "/pelgrin\n"
                  "OK: .bashrc: completion hook appended (open a new shell or `source ~/.bashrc`)\n"
                  "\n"
                  "OK: pelgrin installed. Try `pelgrin health`.\n");
    EXPECT_EQ(slurp(skill()), "# Skill é\n");
    EXPECT_NE(slurp(completion()).find("complete -F _pelgrin pelgrin"), std::string::npos);
    EXPECT_EQ(slurp(home / ".bashrc"), "export A=1\n" + kHook);

    // A second install must not touch .bashrc again: the output does not mention it and the file
    // still holds the hook exactly once.
    auto again = pelgrin({"install"}, env_for(url()));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find(".bashrc"), std::string::npos);
    EXPECT_EQ(slurp(home / ".bashrc"), "export A=1\n" + kHook);
}

TEST_F(CliInstall, MarkerAnywhereMeansNoHookAndMissingBashrcIsNotCreated) {
    wiki.always(std::string("GET ") + kSkillPath, testing::FakeReply{200, "", "text/markdown", {}});
    // The marker text anywhere in the file, even inside a shell comment, counts as an existing
    // hook, so nothing is appended.
    testing::put_file(home / ".bashrc", "x=1 # pelgrin completions here\n");
    auto run = pelgrin({"install"}, env_for(url()));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("(0 bytes from wiki)"), std::string::npos);
    EXPECT_EQ(slurp(home / ".bashrc"), "x=1 # pelgrin completions here\n");

    // Without a .bashrc, install neither creates one nor fails, and it still writes the skill.
    fs::remove(home / ".bashrc");
    EXPECT_EQ(pelgrin({"install"}, env_for(url())).status, 0);
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
    EXPECT_TRUE(fs::exists(skill()));
}

TEST_F(CliInstall, FailuresAbortWithStatusTwoAndLeaveTheOldSkill) {
    fs::create_directories(skill().parent_path());
    testing::put_file(skill(), "previous");
    const std::string oversized_path = "/big/SKILL.md";
    wiki.always(std::string("GET ") + kSkillPath, testing::FakeReply::json(404, "{}"));
    // A body one byte past 10 MiB, that is 10485761 bytes, which the third case expects to fail
    // while the body is being read.
    wiki.always("GET " + oversized_path, testing::FakeReply::oversized(10 * 1024 * 1024 + 1));
    struct Case {
        std::string url;
        std::string message;
    };
    // One case each for an HTTP error status, a connection refused on loopback port 1, and an
    // oversized body. Each expected message is only a prefix, because the system error text
    // follows it.
    const std::vector<Case> cases = {
        {url(), "wiki returned HTTP 404 for " + url()},
        {"http://127.0.0.1:1/SKILL.md", "could not reach http://127.0.0.1:1/SKILL.md: "},
        {wiki.base_url() + oversized_path,
         "read SKILL.md body from " + wiki.base_url() + oversized_path + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto run = pelgrin({"install"}, env_for(c.url));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 returns 0 only when the message starts with the expected text, so
        // this is a prefix test.
        EXPECT_EQ(run.err.rfind("ERROR: install aborted — " + c.message, 0), 0u) << run.err;
        EXPECT_NE(
            run.err.find("\nHint: SKILL.md is fetched from the wiki at install time (no embedded "
                         "fallback).\n"
                         "Hint: Check connectivity to wiki.test and retry `pelgrin install`.\n"),
            std::string::npos)
            << run.err;
        // An abort must leave everything as it was: the old skill stays, no completion file
        // appears, and .bashrc is unchanged.
        EXPECT_EQ(slurp(skill()), "previous");
        EXPECT_FALSE(fs::exists(completion()));
        EXPECT_EQ(slurp(home / ".bashrc"), "export A=1\n");
    }
}

TEST_F(CliInstall, UnwritableSkillDirectoryAborts) {
    wiki.always(std::string("GET ") + kSkillPath,
                testing::FakeReply{200, "x", "text/markdown", {}});
    // A regular file sits where the skills directory must be created, which forces the mkdir step
    // to fail after a successful download.
    testing::put_file(home / ".claude/skills", "a file where a directory belongs");
    auto run = pelgrin({"install"}, env_for(url()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(
        run.err.rfind("ERROR: install aborted — mkdir " + skill().parent_path().string() + ": ", 0),
        0u)
        << run.err;
}

class CliApp : public ::testing::Test {
  protected:
    // The PATH for these runs holds only which and whatever scripts a test adds, so the helper's
    // presence is fully controlled.
    void SetUp() override { bin = tool_dir(tmp); }
    testing::TempDir tmp;
    fs::path bin;
};

TEST_F(CliApp, RunsNorvCliWithTheExactArguments) {
    // The stub writes each argument it receives on its own line, so the file records the exact
    // argument vector.
    put_script(bin / "norv-cli", "for a in \"$@\"; do echo \"$a\"; done > \"$ARGS_FILE\"\n");
    Env env = {{"PATH", bin.string()},
               {"ARGS_FILE", (tmp / "args").string()},
               {"NORV_PROXY_HOST", "ws.example"}};
    auto run = pelgrin({"app", "--port", "9100"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    // When the proxy host variable is set, the URL becomes an HTTPS proxy path that ends in the
    // port, instead of a loopback URL.
    EXPECT_EQ(run.out, "opening https://ws.example/proxy/9100/ in Tarvex webview\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(slurp(tmp / "args"),
              "tarvex\nwebview\nopen-or-refresh\n--url\nhttps://ws.example/proxy/9100/"
              "\n--name\nPelgrin\n");
}

TEST_F(CliApp, PortComesFromOptionThenEnvironmentThenDefault) {
    put_script(bin / "norv-cli", "exit 0\n");
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string url;
    };
    // The option wins over PELGRIN_PORT, which wins over the default 8794. Port 0 in --port=0 is
    // accepted and printed as given.
    const std::vector<Case> cases = {
        {{"app"}, {}, "http://127.0.0.1:8794/"},
        {{"app"}, {{"PELGRIN_PORT", "9000"}}, "http://127.0.0.1:9000/"},
        {{"app", "--port", "9100"}, {{"PELGRIN_PORT", "9000"}}, "http://127.0.0.1:9100/"},
        {{"app", "--port=0"}, {}, "http://127.0.0.1:0/"},
    };
    for (const auto& c : cases) {
        Env env = c.env;
        env.emplace_back("PATH", bin.string());
        auto run = pelgrin(c.args, env);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "opening " + c.url + " in Tarvex webview\n");
    }
}

TEST_F(CliApp, FailuresPrintErrorAndHint) {
    const std::string hint = "Hint: Is the server running? Try `pelgrin serve` in another shell.\n";
    // With no helper on PATH, the opening line is still printed before the launch fails with
    // status 1.
    auto missing = pelgrin({"app"}, {{"PATH", bin.string()}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "opening http://127.0.0.1:8794/ in Tarvex webview\n");
    EXPECT_EQ(
        missing.err,
        "ERROR: could not open app: running norv-cli tarvex webview open-or-refresh\n" + hint);

    // A helper that runs but exits 4 gives a different error line with the same status and hint.
    put_script(bin / "norv-cli", "exit 4\n");
    auto failing = pelgrin({"app"}, {{"PATH", bin.string()}});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err,
              "ERROR: could not open app: norv-cli webview open returned non-zero exit\n" + hint);
}

class CliCompletions : public ::testing::Test {
  protected:
    testing::TempDir tmp;
};

// Completes `line` in a real bash with bash-completion loaded; one candidate per line.
std::string bash_complete(const fs::path& script, const fs::path& library,
                          const std::string& line) {
    // The script sources bash-completion and then the generated script, and rebuilds the COMP_
    // variables from LINE. A trailing space adds an empty word, so the next word is completed. The
    // script calls _pelgrin with the command, the current word and the previous word, and prints
    // the sorted replies.
    std::string program =
        "source /usr/share/bash-completion/bash_completion\n"
        "source \"$SCRIPT\"\n"
        "COMP_LINE=\"$LINE\"; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<<\"$LINE\"\n"
        "[[ $LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_pelgrin pelgrin \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    testing::RunOptions options;
    // --norc and --noprofile keep the user's startup files from adding or changing completions.
    options.args = {"--norc", "--noprofile", "-c", program};
    options.env = {
        {"SCRIPT", script.string()}, {"LINE", line}, {"FERROW_LIBRARY", library.string()}};
    return testing::run_program("/bin/bash", options).out;
}

TEST_F(CliCompletions, BashScriptCompletesCommandsOptionsValuesAndChips) {
    if (!fs::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "no bash-completion";
    auto run = pelgrin({"completions", "bash"});
    ASSERT_EQ(run.status, 0);
    testing::put_file(tmp / "pelgrin.bash", run.out);
    fs::create_directories(tmp / "lib/NE555DR");
    fs::create_directories(tmp / "lib/NXP1");
    // A hidden directory sits next to two chips, so the chip case checks that only NE555DR and
    // NXP1 are offered.
    fs::create_directories(tmp / "lib/.hidden");
    struct Case {
        std::string line;
        std::string expected;
    };
    // With a chip already given, status offers nothing, and printf with an empty reply list prints
    // one empty line.
    const std::vector<Case> cases = {
        {"pelgrin sc", "scan\n"},
        {"pelgrin completions ", "bash\nfish\nzsh\n"},
        {"pelgrin rerender X --k", "--kind\n"},
        {"pelgrin rerender X --kind ", "3d\nall\n"},
        {"pelgrin status N", "NE555DR\nNXP1\n"},
        {"pelgrin status NE555DR ", "\n"},
        {"pelgrin serve --", "--help\n--port\n"},
        {"pelgrin help to", "touch-pending\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bash_complete(tmp / "pelgrin.bash", tmp / "lib", c.line), c.expected) << c.line;
    }
}

TEST_F(CliCompletions, ZshAndFishScriptsParse) {
    struct Case {
        std::string shell;
        std::string checker;
        std::string marker;
    };
    for (const Case& c : {Case{"zsh", "/usr/bin/zsh", "#compdef pelgrin"},
                          Case{"fish", "/usr/bin/fish", "complete -c pelgrin"}}) {
        SCOPED_TRACE(c.shell);
        auto run = pelgrin({"completions", c.shell});
        ASSERT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(c.marker), std::string::npos);
        EXPECT_NE(run.out.find("touch-pending"), std::string::npos);
        // The markers are always checked. The parse check runs only when that shell is installed
        // at the expected path.
        if (!fs::exists(c.checker)) continue;
        fs::path file = tmp / ("pelgrin." + c.shell);
        testing::put_file(file, run.out);
        testing::RunOptions options;
        // Both shells treat -n as read and parse without executing, so a syntax error shows as a
        // non-zero status or stderr text.
        options.args = {"-n", file.string()};
        // HOME points at the temp directory, so the checker runs without the user's own home.
        options.env = {{"HOME", tmp.path().string()}};
        auto check = testing::run_program(c.checker, options);
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
    }
}

}  // namespace
}  // namespace pelgrin::e2e
