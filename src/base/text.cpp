/*
 * Checks and repairs UTF-8 with one decoder, valid_sequence, which both public walkers call at
 * each position. is_valid_utf8 stops at the first bad sequence, while utf8_lossy copies good
 * sequences and writes U+FFFD over each bad stretch the decoder reports. The environment and
 * lower-casing helpers sit alongside.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdlib>

namespace pelgrin {

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid; `consumed`
// receives the length of the maximal invalid subpart to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& consumed) {
    auto b = [&](size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    consumed = 1;
    if (c < 0x80) return 1;
    size_t need;
    // The second byte's range is narrowed for four leads: E0 and F0 to reject overlong forms, ED
    // to reject surrogates, F4 to stay at or below U+10FFFF. C0, C1, F5 to FF and lone
    // continuation bytes fail at once.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        std::uint8_t x = b(i + k);
        std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        // consumed grows with each accepted continuation byte, so "\xE2\x82" at the end of the
        // text yields one replacement for two bytes.
        consumed = k + 1;
    }
    return need + 1;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
    size_t consumed = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = valid_sequence(text, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t consumed = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_sequence(bytes, i, consumed);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace pelgrin
