/*
 * Builds the dashboard's JSON answers and its thumbnail replies. The state document is rebuilt
 * only when the session's change count moves, and otherwise comes from a cache kept under the
 * session lock. Thumbnails are percent-decoded and checked by name before a path inside the
 * current session directory is built and read.
 */
#include "serve/state.h"

#include <optional>

#include "base/files.h"
#include "base/json_write.h"
#include "library/chip.h"
#include "serve/session.h"

namespace pelgrin {

// json_append_string adds the message as an escaped JSON string.
Reply json_error(int status, std::string_view message) {
    std::string body = "{\"error\":";
    json_append_string(body, message);
    body += '}';
    return {status, "application/json", std::move(body)};
}

namespace {

template <typename T>
Json or_null(const std::optional<T>& v) {
    // An absent value becomes null, so every slot object has the same set of keys.
    return v ? Json(*v) : Json(nullptr);
}

Json slot_json(const Slot& s) {
    Json j = Json::object();
    j["error"] = or_null(s.error);
    j["file"] = or_null(s.file);
    j["format"] = or_null(s.format);
    j["group"] = s.group;
    j["height"] = or_null(s.height);
    j["id"] = s.id;
    j["kind"] = s.kind;
    j["label"] = s.label;
    j["lightTile"] = or_null(s.lightTile);
    j["sizeBytes"] = or_null(s.sizeBytes);
    j["status"] = s.status;
    j["transparent"] = or_null(s.transparent);
    j["width"] = or_null(s.width);
    return j;
}

}  // namespace

namespace {

// Only "done" and "failed" are counted; other statuses count only toward total. For example, slots
// that are pending, done and failed give done 1, failed 1, total 3.
std::string build_state_document(const Session& s) {
    Json doc = Json::object();
    std::uint64_t done = 0, failed = 0;
    Json slots = Json::array();
    for (const Slot& slot : s.slots) {
        if (slot.status == "done") ++done;
        if (slot.status == "failed") ++failed;
        slots.push_back(slot_json(slot));
    }
    doc["done"] = done;
    doc["failed"] = failed;
    doc["hasSession"] = true;
    doc["name"] = s.name;
    doc["running"] = s.running;
    doc["slots"] = std::move(slots);
    doc["source"] = s.source;
    doc["started"] = s.started;
    doc["total"] = static_cast<std::uint64_t>(s.slots.size());
    return json_write(doc);
}

}  // namespace

std::string state_document() {
    std::string text;
    read_session([&](const Session* s, std::uint64_t changes) {
        // The page polls far more often than the session changes: the text is rebuilt only
        // after a change. Both variables are guarded by the session lock.
        static std::uint64_t cached_changes = ~std::uint64_t{0};
        // The cache starts at the largest count, so the first call always builds the document.
        static std::string cached;
        if (changes != cached_changes) {
            cached = s == nullptr ? "{\"hasSession\":false}" : build_state_document(*s);
            cached_changes = changes;
        }
        // The cached text is copied while the lock is still held.
        text = cached;
    });
    return text;
}

std::string library_document() {
    Json chips = Json::array();
    // If the chip names can't be listed, the result is an empty chip array.
    if (auto names = list_chip_names()) {
        for (const std::string& name : *names) {
            auto chip = locate_chip(name);
            // Chips that can't be located, or that have no STEP model, are left out.
            if (!chip || !chip->step) continue;
            Json c = Json::object();
            c["hasMod"] = chip->mod.has_value();
            c["hasSym"] = chip->sym.has_value();
            c["mpn"] = name;
            chips.push_back(std::move(c));
        }
    }
    Json doc = Json::object();
    doc["chips"] = std::move(chips);
    return json_write(doc);
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Every '%' needs two characters after it. For "bad%2" (size 5), '%' is at i = 3 and 5 >=
        // 5, so nothing is returned. Decoded bytes may include '/' or NUL, which thumb_reply
        // checks afterwards.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string_view thumb_content_type(std::string_view name) {
    auto dot = name.rfind('.');
    // A name whose only dot is its first character has no extension. The comparison is
    // case-sensitive, so "X.PNG" is served as octet-stream.
    std::string_view ext = dot == std::string_view::npos || dot == 0 ? "" : name.substr(dot + 1);
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

Reply thumb_reply(std::string_view encoded_name) {
    // Names are checked after decoding, so "sub%2Finner.png" and "%2E%2E" are caught. Any "..",
    // even "a..b.png", is refused.
    auto name = percent_decode(encoded_name);
    // A NUL would cut the path short of what was checked.
    if (!name || name->empty() || name->find('/') != std::string::npos ||
        name->find("..") != std::string::npos || name->find('\0') != std::string::npos) {
        return not_found();
    }
    std::optional<std::filesystem::path> path;
    // Only the path is built under the lock; the file is read after it is released.
    read_session([&](const Session* s, std::uint64_t) {
        if (s != nullptr) path = s->dir / *name;
    });
    if (!path) return not_found();
    auto bytes = read_file(*path);
    // A missing file or a directory such as "sub" gives 404.
    if (!bytes) return not_found();
    Reply r{200, std::string(thumb_content_type(*name)), std::move(*bytes)};
    r.no_store = true;
    return r;
}

}  // namespace pelgrin
