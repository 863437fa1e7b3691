/*
 * Picks the dashboard address from the environment in a fixed order, and the first rule that
 * applies wins: a proxy host, then a container slug under the cloud domain, then an editor proxy
 * URI template, and local loopback last.
 */
#include "host/public_url.h"

#include "base/settings.h"
#include "base/text.h"

namespace pelgrin {

std::string public_url(std::uint16_t port) {
    const std::string p = std::to_string(port);
    if (auto host = env_text("NORV_PROXY_HOST")) return "https://" + *host + "/proxy/" + p + "/";
    if (auto slug = env_text("NORV_CONTAINER_SLUG")) {
        return "https://" + *slug + "." + settings::cloud_domain() + "/proxy/" + p + "/";
    }
    if (auto uri = env_text("VSCODE_PROXY_URI")) {
        static constexpr std::string_view kPlaceholder = "{{port}}";
        if (uri->find(kPlaceholder) != std::string::npos) {
            std::string out;
            size_t at = 0;
            for (size_t hit; (hit = uri->find(kPlaceholder, at)) != std::string::npos;
                 at = hit + kPlaceholder.size()) {
                out.append(*uri, at, hit - at).append(p);
            }
            out.append(*uri, at);
            return out;
        }
    }
    return "http://127.0.0.1:" + p + "/";
}

}  // namespace pelgrin
