/*
 * Pins the published JSON text: shortest round-trip doubles and where they switch to exponents,
 * null for non-finite numbers, string escaping, key order for both object kinds, pretty layout,
 * and parse failure as an empty optional.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelgrin {
namespace {

std::string num(double v) {
    std::string out;
    json_append_double(out, v);
    return out;
}

TEST(JsonWrite, DoublesUseShortestRoundTripForms) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},       {78.74, "78.74"},   {1e-7, "1e-7"},     {0.5, "0.5"},
        {-1.95, "-1.95"},   {0.0, "0.0"},       {39.37, "39.37"},   {1e16, "1e16"},
        {1e15, "1000000000000000.0"},           {0.0001, "0.0001"}, {1.5e-5, "0.000015"}, {1.5e-6, "1.5e-6"},
        {123456.789, "123456.789"},             {-0.0127, "-0.0127"}, {1.25e21, "1.25e21"},
    };
    // The switch to exponent form shows at both ends: 1e15 prints all its digits plus ".0" while
    // 1e16 prints as "1e16", and 0.000015 stays decimal while 1.5e-6 does not.
    for (const auto& c : cases) EXPECT_EQ(num(c.value), c.text) << c.value;
}

TEST(JsonWrite, NonFiniteNumbersAreNull) {
    EXPECT_EQ(num(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(num(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(num(std::nan("")), "null");
}

TEST(JsonWrite, StringsKeepUtf8AndEscapeControls) {
    std::string out;
    json_append_string(out, "π — × \"q\" \\ / \x7f \b\t\n\f\r \x01\x1f");
    EXPECT_EQ(out, "\"π — × \\\"q\\\" \\\\ / \x7f \\b\\t\\n\\f\\r \\u0001\\u001f\"");
}

TEST(JsonWrite, CompactSortedAndPrettyOrdered) {
    Json sorted = {{"b", 1}, {"a", nullptr}, {"_h", Json::array()}, {"3d", true}};
    // Byte order puts '3' (0x33) before '_' (0x5F) before lower-case letters.
    EXPECT_EQ(json_write(sorted), R"({"3d":true,"_h":[],"a":null,"b":1})");

    OrderedJson ordered;
    ordered["z"] = "x";
    ordered["box"] = OrderedJson::array({OrderedJson::array({1.0, 2.5})});
    ordered["empty"] = OrderedJson::object();
    EXPECT_EQ(json_write(ordered, JsonLayout::pretty),
              "{\n  \"z\": \"x\",\n  \"box\": [\n    [\n      1.0,\n      2.5\n    ]\n  ],\n"
              "  \"empty\": {}\n}");
}

TEST(JsonParse, MalformedTextGivesNothing) {
    EXPECT_FALSE(json_parse("{").has_value());
    EXPECT_FALSE(json_parse("").has_value());
    ASSERT_TRUE(json_parse(R"({"a":[1,2]})").has_value());
}

}  // namespace
}  // namespace pelgrin
