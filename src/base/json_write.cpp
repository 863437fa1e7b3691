/*
 * Serialises `nlohmann` JSON values, ordered or not, into compact or two-space-indented text with
 * its own string and number printers. `json_append_string` escapes control characters and replaces
 * invalid UTF-8 first. `json_append_double` prints the shortest round-trip digits, laid out
 * plainly or with an exponent depending on magnitude. `write_value` walks the tree recursively for
 * both JSON types, and `json_parse` turns parse failure into an empty optional.
 */
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace pelgrin {

void json_append_string(std::string& out, std::string_view text) {
    std::string valid;
    // Invalid input is replaced with `utf8_lossy`'s result before escaping, so the output is
    // always built from valid UTF-8.
    if (!is_valid_utf8(text)) {
        valid = utf8_lossy(text);
        text = valid;
    }
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void json_append_double(std::string& out, double value) {
    // NaN and the infinities have no JSON form and are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits and exponent, then laid out as the common shortest-form
    // printers do: plain decimals for moderate magnitudes, "1e-7" / "1.5e16" otherwise.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    // `from_chars` accepts a leading '-' but not '+', so a '+' after the 'e' is skipped first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exp10);
    // value = 0.d1d2...dn × 10^(kk), with kk = exp10 + 1
    int length = static_cast<int>(digits.size());
    int kk = exp10 + 1;
    // For 1234.5, `to_chars` gives "1.2345e+03": digits "12345", exp10 3, so kk is 4 and k is -1.
    // That takes the second branch and prints "1234.5".
    int k = kk - length;
    if (negative) out += '-';
    // Tested after the sign is written, so negative zero prints as "-0.0".
    if (value == 0.0) {
        out += "0.0";
        return;
    }
    // A whole number of at most 16 digits gets zeros and ".0": 100 gives digits "1" with k 2, so
    // it prints "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        // Large or tiny values get one leading digit and an exponent of kk-1, so 1.5e16 (kk 17)
        // prints "1.5e16".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

namespace {

// Shared by `Json` and `OrderedJson`. Keys come out in the container's own iteration order, which
// for `OrderedJson` is insertion order. Pretty layout puts each item on its own line, indented two
// spaces per level, while empty containers stay "[]" or "{}".
template <typename J>
void write_value(std::string& out, const J& v, JsonLayout layout, int depth) {
    const bool pretty = layout == JsonLayout::pretty;
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            json_append_double(out, v.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            json_append_string(out, v.template get_ref<const std::string&>());
            break;
        // Binary values have no JSON text form, so they print as null, the same as discarded
        // values.
        case nlohmann::json::value_t::binary: out += "null"; break;
        case nlohmann::json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                if (pretty) newline(depth + 1);
                write_value(out, item, layout, depth + 1);
            }
            if (pretty) newline(depth);
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (pretty) newline(depth + 1);
                json_append_string(out, it.key());
                out += pretty ? ": " : ":";
                write_value(out, it.value(), layout, depth + 1);
            }
            if (pretty) newline(depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string json_write(const Json& value, JsonLayout layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

std::string json_write(const OrderedJson& value, JsonLayout layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

std::optional<Json> json_parse(std::string_view text) {
    // With exceptions turned off, invalid text gives a discarded value instead of throwing, and
    // that value is mapped to an empty optional.
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace pelgrin
