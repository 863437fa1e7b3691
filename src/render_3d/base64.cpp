/*
 * Standard-alphabet base64. The encoder packs each group of three bytes into a 24-bit value and
 * emits four 6-bit symbols, padding a final group of one or two bytes with "=". The decoder uses a
 * 256-entry reverse table built at compile time. It accepts only text whose length is a multiple
 * of four, with padding only at the very end and zero bits below the last whole byte.
 */
#include "render_3d/base64.h"

#include <array>
#include <cstdint>

namespace pelgrin {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup: each byte maps to its alphabet index, 0 to 63, or to -1 if it is not in the
// alphabet. That includes "=", which the decoder handles separately.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return t;
}
constexpr std::array<std::int8_t, 256> kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three bytes. For example, 4 bytes reserve (4 + 2) / 3
    // * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Bytes are widened through unsigned char so that values above 0x7F do not sign-extend
        // into the high bits.
        std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two bytes remain. Missing low bytes count as zero. For example, "f" (0x66) gives v =
    // 0x660000, which encodes as 'Z' and 'g' followed by "==".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    // The length check comes first, so the later lookup of the second-to-last character always
    // finds four or more characters when the text is not empty.
    if (text.size() % 4 != 0) return fail("invalid base64 length " + std::to_string(text.size()));
    std::size_t padding = 0;
    // Padding is counted only from the end. An "=" anywhere else is rejected below, because the
    // table maps it to -1.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            // Only the padded positions of the final group may hold "=", which counts as zero
            // bits. Any other character there, or an "=" in a symbol position, fails with its
            // offset.
            std::int8_t d = k < symbols ? kTable[c] : (c == '=' ? 0 : -1);
            if (d < 0) return fail("invalid base64 character at offset " + std::to_string(i + k));
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Bits below the last whole byte must be zero in canonical form.
        if ((padding == 2 && last && (v & 0xFFFF) != 0) ||
            (padding == 1 && last && (v & 0xFF) != 0)) {
            return fail("invalid base64 trailing bits");
        }
        // The high byte is always real. Later bytes are written only when enough symbols carried
        // them: three symbols give two bytes, and four give three.
        out.push_back(static_cast<char>(v >> 16));
        if (symbols > 2) out.push_back(static_cast<char>(v >> 8));
        if (symbols > 3) out.push_back(static_cast<char>(v));
    }
    return out;
}

}  // namespace pelgrin
