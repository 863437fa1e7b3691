#include "cli/console.h"

#include <gtest/gtest.h>

namespace pelgrin {
namespace {

TEST(StripAnsi, RemovesControlSequencesOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\x1b[36mABC\x1b[0m", "ABC"},
        {"\x1b[32m\x1b[1mOK:\x1b[0m done", "OK: done"},
        {"\x1bX", "\x1bX"},  // ESC not followed by '[' stays
        {"a\x1b", "a\x1b"},  // a lone ESC at the end survives
        {"\x1b\x1b[2mdim",
         "\x1b"
         "dim"},                           // the character after a kept ESC is processed normally
        {"keep\x1b[12;3", "keep"},         // an unfinished sequence is dropped to the end
        {"\x1b[1;31;4mé✓\x1b[m·", "é✓·"},  // multi-byte text is untouched
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelgrin
