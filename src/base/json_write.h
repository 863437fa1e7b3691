#pragma once
// JSON text in the program's published forms: members in the order the value holds them
// (sorted for nlohmann::json, insertion order for ordered_json), raw UTF-8, control characters
// escaped, whole numbers in decimal, floating-point numbers in their shortest round-trip form
// ("2.0", "78.74", "1e-7"), non-finite numbers as null.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pelgrin {

using Json = nlohmann::json;                 // members sorted by bytes
using OrderedJson = nlohmann::ordered_json;  // members in insertion order

enum class JsonLayout { compact, pretty };

std::string json_write(const Json& value, JsonLayout layout = JsonLayout::compact);
std::string json_write(const OrderedJson& value, JsonLayout layout = JsonLayout::compact);

// Pieces, for writers of fixed records.
void json_append_string(std::string& out, std::string_view text);
void json_append_double(std::string& out, double value);

// Parses text; nothing on malformed input (never throws).
std::optional<Json> json_parse(std::string_view text);

}  // namespace pelgrin
