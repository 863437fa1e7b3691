/*
 * Table tests of the rule order in public_url; each case sets or clears the three variables the
 * function reads.
 */
#include "host/public_url.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pelgrin {
namespace {

TEST(PublicUrl, FirstMatchingRuleWins) {
    struct Case {
        const char* proxy_host;
        const char* slug;
        const char* vscode;
        std::uint16_t port;
        std::string url;
    };
    // The cases show three things. A set but empty value still counts as set and yields an empty
    // host. Later variables are ignored once an earlier one matches. A template without {{port}}
    // falls back to loopback.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, 8794, "http://127.0.0.1:8794/"},
        {"ws-1.example", nullptr, "https://x/proxy/{{port}}/", 8794,
         "https://ws-1.example/proxy/8794/"},
        {"", nullptr, nullptr, 80, "https:///proxy/80/"},
        {nullptr, "abc123", "https://x/{{port}}", 9000, "https://abc123.cloud.test/proxy/9000/"},
        {nullptr, nullptr, "https://code.example/proxy/{{port}}/", 8794,
         "https://code.example/proxy/8794/"},
        {nullptr, nullptr, "https://{{port}}.h/p/{{port}}", 0, "https://0.h/p/0"},
        {nullptr, nullptr, "https://code.example/proxy/", 8794, "http://127.0.0.1:8794/"},
        {nullptr, "", nullptr, 1, "https://.cloud.test/proxy/1/"},
    };
    // The slug cases expect cloud.test as the domain, and this variable supplies it for the whole
    // test.
    testing::ScopedEnv domain("PELGRIN_TEST_CLOUD_DOMAIN", "cloud.test");
    for (const auto& c : cases) {
        testing::ScopedEnv a("NORV_PROXY_HOST", c.proxy_host);
        testing::ScopedEnv b("NORV_CONTAINER_SLUG", c.slug);
        testing::ScopedEnv d("VSCODE_PROXY_URI", c.vscode);
        EXPECT_EQ(public_url(c.port), c.url);
    }
}

TEST(PublicUrl, NonUnicodeValueCountsAsUnset) {
    // A value that is not valid UTF-8 counts as unset, so with the other two cleared the loopback
    // address comes back.
    testing::ScopedEnv a("NORV_PROXY_HOST", "bad\xff");
    testing::ScopedEnv b("NORV_CONTAINER_SLUG", nullptr);
    testing::ScopedEnv d("VSCODE_PROXY_URI", nullptr);
    EXPECT_EQ(public_url(5), "http://127.0.0.1:5/");
}

}  // namespace
}  // namespace pelgrin
