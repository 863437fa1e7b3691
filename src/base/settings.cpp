#include "base/settings.h"

#ifdef PELGRIN_SETTINGS_FROM_ENV
#include <cstdlib>
#endif

namespace pelgrin::settings {

namespace {
// The shipped program returns the configured value. The test copy of the program may be pointed
// at loopback servers through a PELGRIN_TEST_* variable.
std::string pick([[maybe_unused]] const char* test_variable, const char* configured) {
#ifdef PELGRIN_SETTINGS_FROM_ENV
    if (const char* v = std::getenv(test_variable)) return v;
#endif
    return configured;
}
}  // namespace

std::string service_url() { return pick("PELGRIN_TEST_SERVICE_URL", PELGRIN_SERVICE_URL); }
std::string wiki_url() { return pick("PELGRIN_TEST_WIKI_URL", PELGRIN_WIKI_URL); }
std::string wiki_host() { return pick("PELGRIN_TEST_WIKI_HOST", PELGRIN_WIKI_HOST); }
std::string cloud_domain() { return pick("PELGRIN_TEST_CLOUD_DOMAIN", PELGRIN_CLOUD_DOMAIN); }

}  // namespace pelgrin::settings
