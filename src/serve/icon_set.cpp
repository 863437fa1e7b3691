/*
 * Builds the dashboard slots for one chip. plan_generation walks each orientation in kOrientations
 * and emits an icon slot followed by one "3d" slot per size in kGenerationSizes. When the chip has
 * a STEP path, it also adds one render job per 3d slot that writes to iso_png_path; without one,
 * every slot is skipped with kNoStepError. collect_variant_slots looks instead at files already in
 * the chip directory: the fixed name-lasered suffixes, then any "{mpn}-3d-outline-*.svg". Each
 * file found becomes a "done" slot carrying the facts from probe_file.
 */
#include "serve/icon_set.h"

#include <dirent.h>

#include <algorithm>
#include <string>

#include "base/files.h"
#include "base/text.h"

namespace pelgrin {

// Gives ids such as "icon-asIs", the same service name the 3d ids and render jobs use for that
// orientation.
std::string icon_slot_id(Orientation o) {
    return "icon-" + std::string(info(o).service_name);
}

GenerationPlan plan_generation(const ChipSources& chip) {
    GenerationPlan plan;
    bool has_step = chip.step.has_value();
    for (const OrientationInfo& o : kOrientations) {
        std::string group = "Chip " + std::string(o.short_label);
        // The lambda captures group by reference, so each slot takes the current orientation's
        // group. Whether a STEP path exists decides between "pending" and "skipped" plus the error
        // text.
        auto make = [&](std::string id, std::string kind, std::string label) {
            Slot s;
            s.id = std::move(id);
            s.kind = std::move(kind);
            s.label = std::move(label);
            s.group = group;
            if (has_step) {
                s.status = "pending";
            } else {
                s.status = "skipped";
                s.error = std::string(kNoStepError);
            }
            return s;
        };
        // Per orientation the order is icon, then md, sm, lg; the test relies on this and expects
        // 24 slots and 18 jobs in total.
        plan.slots.push_back(make(icon_slot_id(o.value), "icon", "transparent icon"));
        for (SizePreset size : kGenerationSizes) {
            std::string name(info(size).name);
            // For the as-is orientation at md this gives "3d-asIs-md"; the render job carries the
            // same id so its result can be matched back to this slot.
            std::string id = "3d-" + std::string(o.service_name) + "-" + name;
            plan.slots.push_back(make(id, "3d", "shaded \xC2\xB7 " + name));
            // Jobs exist only with a STEP path; without one the skipped slots have nothing behind
            // them.
            if (has_step)
                plan.jobs.push_back({id, iso_png_path(chip, o.value, size), size, o.value});
        }
    }
    return plan;
}

namespace {

// One expected file per name-lasered variant, found by appending suffix to the chip's mpn.
struct NamedVariant {
    std::string_view id;
    std::string_view label;
    std::string_view suffix;
};

// The order here is the order the name-lasered slots appear in, so "named" comes before
// "named90-icon".
constexpr std::array<NamedVariant, 4> kNamedVariants = {{
    {"named-icon", "name-lasered icon (180)", "-3d-iso-named-icon.png"},
    {"named", "name-lasered (180, opaque)", "-3d-iso-named.png"},
    {"named90-icon", "name-lasered icon (90)", "-3d-iso-named90-icon.png"},
    {"named90", "name-lasered (90, opaque)", "-3d-iso-named90.png"},
}};

// A failed probe leaves format, size and transparency unset, but the slot is still returned as
// done.
Slot done_slot(std::string id, std::string kind, std::string label, std::string group,
               const std::filesystem::path& path, std::string file) {
    Slot s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.label = std::move(label);
    s.group = std::move(group);
    s.status = "done";
    s.file = std::move(file);
    if (auto probe = probe_file(path)) apply_probe(s, *probe);
    return s;
}

// Returns an empty list when the directory cannot be opened. readdir order is unspecified, so
// callers sort, and names are converted lossily to UTF-8.
std::vector<std::string> list_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(utf8_lossy(n));
    }
    ::closedir(d);
    return names;
}

}  // namespace

std::vector<Slot> collect_variant_slots(const ChipSources& chip) {
    std::vector<Slot> slots;
    for (const NamedVariant& v : kNamedVariants) {
        std::string file = chip.mpn + std::string(v.suffix);
        std::filesystem::path path = chip.dir / file;
        // Missing files are skipped, and so is a directory bearing the expected name, as the test
        // checks.
        if (!is_regular_file_follow(path)) continue;
        slots.push_back(done_slot(std::string(v.id), "named", std::string(v.label), "Name-lasered",
                                  path, file));
    }
    std::string prefix = chip.mpn + "-3d-outline-";
    constexpr std::string_view svg = ".svg";
    std::vector<std::string> outlines;
    for (std::string& n : list_names(chip.dir)) {
        if (n.starts_with(prefix) && n.ends_with(svg)) outlines.push_back(std::move(n));
    }
    // Sorting makes the order stable. Byte order puts "NE555-3d-outline-NE555-..." before
    // "...-bottom.svg" because 'N' sorts before 'b'.
    std::sort(outlines.begin(), outlines.end());
    for (const std::string& n : outlines) {
        // Both loops strip repeats, so "NE555-3d-outline-NE555-3d-outline-x.svg.svg" becomes "x".
        std::string_view x = n;
        while (!prefix.empty() && x.starts_with(prefix)) x.remove_prefix(prefix.size());
        while (x.ends_with(svg)) x.remove_suffix(svg.size());
        // The id and label come from the stripped part, while file keeps the full directory entry
        // name.
        slots.push_back(done_slot("outline-" + std::string(x), "outline", std::string(x),
                                  "Vector outlines", chip.dir / n, n));
    }
    return slots;
}

}  // namespace pelgrin
