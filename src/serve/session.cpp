/*
 * Holds the single dashboard session in process-wide globals guarded by one mutex. Each function
 * that replaces, clears or may change the session increments g_changes, which read_session hands
 * to readers so they can tell whether anything moved. Generation numbers come from a separate
 * atomic counter. mark_done and mark_failed drop results whose generation no longer matches the
 * installed session, or whose slot id is unknown.
 */
#include "serve/session.h"

#include <atomic>
#include <mutex>

#include "base/text.h"

namespace pelgrin {

namespace {
std::mutex g_session_lock;
std::optional<Session> g_session;
// This counter is atomic, separate from the lock; values handed out start at 1.
std::atomic<std::uint64_t> g_generation{0};
// Increases on every install, discard and with_session call, and on every slot update that lands.
std::uint64_t g_changes = 0;  // guarded by g_session_lock

// Linear search that returns the first slot with this id, or null.
Slot* find_slot(Session& s, std::string_view id) {
    for (Slot& slot : s.slots) {
        if (slot.id == id) return &slot;
    }
    return nullptr;
}
}  // namespace

// The counter is increased before fn runs, whether or not fn changes anything. fn gets null when
// there is no session and runs under the non-recursive lock, so it must not call the other
// functions here.
void with_session(const std::function<void(Session*)>& fn) {
    std::lock_guard lock(g_session_lock);
    ++g_changes;
    fn(g_session ? &*g_session : nullptr);
}

// Reading leaves the change counter as it is.
void read_session(const std::function<void(const Session*, std::uint64_t)>& fn) {
    std::lock_guard lock(g_session_lock);
    fn(g_session ? &*g_session : nullptr, g_changes);
}

void install_session(Session session) {
    std::lock_guard lock(g_session_lock);
    ++g_changes;
    g_session = std::move(session);
}

void discard_session() {
    std::lock_guard lock(g_session_lock);
    ++g_changes;
    g_session.reset();
}

// fetch_add returns the previous value, so the first call gives 1 and 0 is never handed out.
std::uint64_t next_generation() {
    return g_generation.fetch_add(1) + 1;
}

bool is_current(std::uint64_t generation) {
    std::lock_guard lock(g_session_lock);
    return g_session && g_session->generation == generation;
}

void apply_probe(Slot& slot, const FileProbe& probe) {
    slot.format = probe.format;
    slot.width = probe.width;
    slot.height = probe.height;
    slot.sizeBytes = probe.sizeBytes;
    slot.transparent = probe.transparent;
    slot.lightTile = probe.lightTile;
}

void mark_done(std::uint64_t generation, std::string_view id, const std::filesystem::path& file,
               const std::optional<FileProbe>& probe) {
    // The file name is worked out before locking, and stays unset when the path has no filename
    // part.
    std::optional<std::string> name;
    if (file.has_filename()) name = utf8_lossy(file.filename().string());
    std::lock_guard lock(g_session_lock);
    // A result from an older generation arrives after the session was replaced or discarded and is
    // ignored without counting a change.
    if (!g_session || g_session->generation != generation) return;
    Slot* slot = find_slot(*g_session, id);
    if (slot == nullptr) return;
    ++g_changes;
    slot->status = "done";
    slot->file = std::move(name);
    if (probe) apply_probe(*slot, *probe);
}

void mark_failed(std::uint64_t generation, std::string_view id, std::string_view message) {
    std::lock_guard lock(g_session_lock);
    if (!g_session || g_session->generation != generation) return;
    Slot* slot = find_slot(*g_session, id);
    if (slot == nullptr) return;
    ++g_changes;
    slot->status = "failed";
    // message is copied into the slot because the view may not outlive this call.
    slot->error = std::string(message);
}

}  // namespace pelgrin
