/*
 * Checks base64_encode against fixed pairs that cover zero, one and two padding characters, both
 * non-alphanumeric alphabet characters, and zero bytes.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace cadmorph {
namespace {

TEST(Base64, EncodesWithCanonicalPadding) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xfb\xff\xbf", 3), "+/+/"},
        {std::string_view("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cadmorph
