#pragma once
// Build settings: the maker's addresses. Defined in settings.cpp only.

#include <string>

namespace pelgrin::settings {

// Default base URL of the 3D conversion service (also the one `health` probes and `config` shows).
std::string service_url();
// Address of the agent skill file on the maker's wiki.
std::string wiki_url();
// Host name of the maker's wiki (install hint, dashboard page).
std::string wiki_host();
// Domain under which cloud workspaces are reachable as sub-domains.
std::string cloud_domain();

}  // namespace pelgrin::settings
