/*
 * One table drives both functions: each byte string states whether it is valid and what utf8_lossy
 * should produce, covering truncation, surrogates, overlong forms and a NUL byte.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace pelgrin {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
    // bytes is a std::string, so the NUL case, built with an explicit length, keeps its middle
    // byte.
    const struct {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"π×—", true, "π×—"},
        {"a\xff" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC3", false, "\xEF\xBF\xBD"},                      // truncated sequence
        {"\xE2\x82", false, "\xEF\xBF\xBD"},                  // one maximal subpart
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

}  // namespace
}  // namespace pelgrin
