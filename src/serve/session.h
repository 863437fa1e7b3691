#pragma once
// The dashboard's one piece of shared state: the current session and its icon slots, guarded by
// the session lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/file_probe.h"

namespace pelgrin {

struct Slot {
    std::string id;
    std::string kind;  // "icon", "3d", "named", "outline"
    std::string label;
    std::string group;
    std::string status;  // "pending", "skipped", "rendering", "done", "failed"
    std::optional<std::string> file;
    std::optional<std::string> format;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> sizeBytes;
    std::optional<bool> transparent;
    std::optional<bool> lightTile;
    std::optional<std::string> error;
};

struct Session {
    std::string name;
    std::filesystem::path dir;
    std::vector<Slot> slots;
    std::string source;  // "upload" or "library"
    std::uint64_t generation = 0;
    std::uint64_t started = 0;
    bool running = false;
};

// Runs `fn` under the session lock with the current session (null when there is none). Keep the
// work short: no I/O, no calls into other modules.
void with_session(const std::function<void(Session*)>& fn);

// Read-only access under the session lock, with the session's change count (it grows with every
// change made through the other operations here).
void read_session(const std::function<void(const Session*, std::uint64_t changes)>& fn);

// Installs `session`, replacing any earlier one.
void install_session(Session session);

// Drops the current session (start-up state; used by tests).
void discard_session();

// The next generation number: 1 for the first, never reused within a run.
std::uint64_t next_generation();

bool is_current(std::uint64_t generation);
// Sets the first slot with `id` to done with the file's last path component and the probe's
// facts; nothing when the generation is no longer current or the id is unknown.
void mark_done(std::uint64_t generation, std::string_view id, const std::filesystem::path& file,
               const std::optional<FileProbe>& probe);
void mark_failed(std::uint64_t generation, std::string_view id, std::string_view message);

// Fills a slot's file facts from a probe.
void apply_probe(Slot& slot, const FileProbe& probe);

}  // namespace pelgrin
