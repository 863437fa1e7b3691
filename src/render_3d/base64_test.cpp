/*
 * Checks that encoding and decoding round-trip the standard short vectors and every byte value,
 * and that the decoder rejects any text that is not canonical base64.
 */
#include "render_3d/base64.h"

#include <gtest/gtest.h>

namespace pelgrin {
namespace {

TEST(Base64, RoundTripsTheStandardVectorsAndAllByteValues) {
    struct Case {
        std::string bytes, text;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="},
                          Case{"foobar", "Zm9vYmFy"}, Case{"\xfb\xff\xbf", "+/+/"}}) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text).value(), c.bytes) << c.text;
    }
    std::string all;
    // All 256 byte values in one text check that no byte is sign-extended or dropped.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

TEST(Base64, RejectsEverythingNotCanonical) {
    // Each text breaks exactly one rule: wrong length, misplaced or extra padding, whitespace or
    // line breaks, URL-safe symbols, nonzero trailing bits, padding in the middle, or a byte above
    // 0x7F.
    for (const char* text : {"Zg", "Zg=", "Zm9vYg=", "Zg==\n", "Zm9v\nYmFy", "Zm 9v",
                             "Zm9v====", "====", "Z===", "Zg=a", "=Zg=", "Zm-_",
                             "Zh==", "Zm9=", "Zg==Zg==", "Zm\x80v"}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

}  // namespace
}  // namespace pelgrin
