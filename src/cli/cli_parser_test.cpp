/*
 * Exercises parse_command_line through a helper that prepends a fixed program path. The tests
 * check that commands carry their arguments and how the serve and app port is chosen among option,
 * PELGRIN_PORT and default. They also check that help, version and usage errors come back as text
 * plus a status, and that help-page descriptions line up in one column. Each case sets or clears
 * PELGRIN_PORT with a scoped guard, so results do not depend on the environment the tests run in.
 */
#include "cli/cli_parser.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

// Tests pass only the words after the program name. Expected usage text shows "pelgrin" because
// usage lines use the file name of this path.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/local/bin/pelgrin");
    return parse_command_line(args);
}

TEST(CliParser, CommandsCarryTheirArguments) {
    // Clears the variable for the whole test so no port value from the outer environment reaches
    // the parser.
    testing::ScopedEnv no_port("PELGRIN_PORT", nullptr);
    auto once = parse({"once", " Odd MPN "});
    ASSERT_TRUE(once.command);
    EXPECT_EQ(once.command->id, CommandId::once);
    EXPECT_EQ(std::get<OnceArgs>(once.command->args).mpn, " Odd MPN ");  // used as typed

    auto rerender = parse({"rerender", "U1"});
    ASSERT_TRUE(rerender.command);
    EXPECT_EQ(std::get<RerenderArgs>(rerender.command->args).kind, "all");
    auto sym = parse({"rerender", "--kind", "sym", "U1"});
    ASSERT_TRUE(sym.command);  // refused later by the command, not by the parser
    EXPECT_EQ(std::get<RerenderArgs>(sym.command->args).kind, "sym");
    EXPECT_EQ(std::get<RerenderArgs>(sym.command->args).mpn, "U1");

    auto shell = parse({"completions", "fish"});
    ASSERT_TRUE(shell.command);
    EXPECT_EQ(std::get<CompletionsArgs>(shell.command->args).shell, CompletionShell::fish);

    auto dashed = parse({"status", "--", "-odd"});
    ASSERT_TRUE(dashed.command);
    EXPECT_EQ(std::get<StatusArgs>(dashed.command->args).mpn, "-odd");

    // Commands that take no arguments must still parse to a command with the matching id.
    for (auto [name, id] :
         {std::pair{"scan", CommandId::scan}, std::pair{"health", CommandId::health},
          std::pair{"config", CommandId::config}, std::pair{"install", CommandId::install}}) {
        auto p = parse({name});
        ASSERT_TRUE(p.command) << name;
        EXPECT_EQ(p.command->id, id);
    }
}

TEST(CliParser, PortPrecedenceAndRange) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        int port;  // -1: usage error
    };
    // Read as: 8794 when neither option nor variable is set; the bounds 0 and 65535 are accepted;
    // the option beats the variable. Status 2 comes from 65536, a leading '+', empty text, or a
    // non-numeric or negative variable. "app" gets the same port handling as "serve".
    const std::vector<Case> cases = {
        {{"serve"}, nullptr, 8794},
        {{"serve", "--port", "0"}, nullptr, 0},
        {{"serve", "--port", "65535"}, nullptr, 65535},
        {{"serve"}, "9000", 9000},
        {{"serve", "--port", "9100"}, "9000", 9100},
        {{"app", "--port=7"}, "abc", 7},  // the option wins, the bad variable is never read
        {{"serve", "--port", "65536"}, nullptr, -1},
        {{"serve", "--port", "+80"}, nullptr, -1},
        {{"serve", "--port", ""}, nullptr, -1},
        {{"serve"}, "abc", -1},
        {{"app"}, "-5", -1},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env("PELGRIN_PORT", c.env);
        auto p = parse(c.args);
        // The last argument plus the variable's state is enough to tell the cases apart in a
        // failure message.
        std::string label = c.args.back() + " env=" + (c.env ? c.env : "unset");
        if (c.port < 0) {
            EXPECT_FALSE(p.command) << label;
            EXPECT_EQ(p.status, 2) << label;
        } else {
            // Appends the parser's error text so a wrongly refused case shows why it was refused.
            ASSERT_TRUE(p.command) << label << p.err;
            EXPECT_EQ(std::get<ServeArgs>(p.command->args).port, c.port) << label;
        }
    }
}

TEST(CliParser, HelpVersionAndErrorsPrintNothingThemselves) {
    auto version = parse({"-V"});
    EXPECT_FALSE(version.command);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "norv-pelgrin 0.6.0\n");

    // With no arguments: status 2, nothing on standard output, and standard error starting with
    // the short description and the top-level usage line. rfind with position 0 matches only a
    // prefix.
    auto none = parse({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("Render symbol/footprint/3D thumbnails for ferrow library "
                             "entries.\n\nUsage: pelgrin <COMMAND>\n",
                             0),
              0u);

    auto missing = parse({"once"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "error: MPN is required\n\nUsage: pelgrin once <MPN>\n\nFor more information, try "
              "'--help'.\n");
}

TEST(CliParser, HelpPageColumnsLineUpPerSection) {
    auto page = parse({"help"}).out;
    size_t commands = page.find("\nCommands:\n");
    ASSERT_NE(commands, std::string::npos);
    // Every command entry puts its description at the same column.
    size_t column = std::string::npos;
    // Walks the lines after the "Commands:" heading for as long as they start with the two-space
    // indent, so the blank line before the next section ends the loop. desc is the first non-space
    // after the name, where the description starts.
    for (size_t at = page.find('\n', commands + 1) + 1; page.compare(at, 2, "  ") == 0;
         at = page.find('\n', at) + 1) {
        size_t end = page.find('\n', at);
        std::string line = page.substr(at, end - at);
        size_t desc = line.find_first_not_of(' ', line.find(' ', 2));
        if (column == std::string::npos) column = desc;
        EXPECT_EQ(desc, column) << line;
    }
    // 2 for the indent, 13 for "touch-pending", 2 for the gap: 17. This holds only while
    // touch-pending is the widest entry in the section.
    EXPECT_EQ(column, 2u + std::string("touch-pending").size() + 2u);
}

}  // namespace
}  // namespace pelgrin
