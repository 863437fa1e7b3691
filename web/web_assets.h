#pragma once
// The dashboard page and its favicon, embedded at build time.

#include <cstddef>
#include <string_view>

namespace pelgrin::web {
extern const char kIndexHtml_data[];
extern const std::size_t kIndexHtml_size;
extern const char kFaviconSvg_data[];
extern const std::size_t kFaviconSvg_size;

inline std::string_view index_html() { return {kIndexHtml_data, kIndexHtml_size}; }
inline std::string_view favicon_svg() { return {kFaviconSvg_data, kFaviconSvg_size}; }
}  // namespace pelgrin::web
