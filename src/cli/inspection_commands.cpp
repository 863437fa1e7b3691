/*
 * Implements the status, config, health and touch-pending commands. Each prints through console
 * detail, error or ok lines and returns its exit status. Values line up because each call passes
 * its own space count to detail, so renaming a label means recounting its spaces. health runs
 * every probe before printing anything, so one failing probe does not stop the others.
 */
#include "cli/inspection_commands.h"

#include <chrono>

#include "base/files.h"
#include "base/http_client.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/console.h"
#include "cli/which_path.h"
#include "library/chip.h"

namespace pelgrin {

namespace {

// An optional indent, the dimmed label, then enough spaces to line the values up.
std::string detail(std::string_view indent, std::string_view label, int spaces,
                   std::string_view value) {
    // The spaces sit outside the dim escapes, and print_detail strips only the escapes, so
    // alignment is the same on and off a terminal.
    std::string line(indent);
    line.append(ansi::dim).append(label).append(ansi::reset);
    line.append(static_cast<size_t>(spaces), ' ');
    line.append(value);
    return line;
}

std::string_view mark(bool present) {
    return present ? "✓" : "·";
}

bool can_start(const std::string& program, const std::string& arg) {
    // Counts only whether the program could be started and its output captured; its exit status is
    // not looked at.
    return run_captured(program, {arg}).has_value();
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool service_reachable() {
    HttpRequest request;
    request.url = without_trailing_slashes(settings::service_url()) + "/health";
    request.headers = {{"X-Client", "pelgrin/ferrow"}, {"X-Job-Name", "health"}};
    request.timeout = std::chrono::seconds(5);
    // The body is thrown away. The service counts as reachable when the request completes with a
    // status below 400 and the body was read without error.
    auto answer = http_perform(request, [](const HttpResponse&) { return discard_sink(); });
    return answer && answer->status < 400 && !answer->body_error;
}

}  // namespace

int run_status(const std::string& mpn) {
    auto chip = locate_chip(mpn);
    if (!chip) {
        print_error(chip.error().message);
        return 1;
    }
    print_detail(std::string(ansi::cyan) + mpn + std::string(ansi::reset));
    // Each label plus its spaces is 11 wide (dir 3+8, sources 7+4, thumbs 6+5, pending 7+4), so
    // the values start in one column.
    print_detail(detail("  ", "dir", 8, chip->dir.string()));
    print_detail(detail("  ", "sources", 4,
                        "sym=" + std::string(mark(chip->sym.has_value())) +
                            "  mod=" + std::string(mark(chip->mod.has_value())) +
                            "  step=" + std::string(mark(chip->step.has_value()))));
    print_detail(detail(
        "  ", "thumbs", 5,
        "sym=" + std::string(mark(is_regular_file_follow(symbol_svg_path(*chip)))) + "  fp=" +
            std::string(mark(is_regular_file_follow(footprint_svg_path(*chip)))) + "  3d=" +
            std::string(mark(
                is_regular_file_follow(iso_png_path(*chip, Orientation::asIs, SizePreset::md))))));
    print_detail(detail("  ", "pending", 4, chip->pending ? "yes (.thumb-pending)" : "no"));
    return 0;
}

int run_config() {
    // Label plus spaces is 18 for every line: 13+5, 10+8, 9+9, 17+1.
    print_detail(detail("", "library root:", 5, library_root().string()));
    print_detail(detail("", "kicad-cli:", 8, which_path("kicad-cli")));
    print_detail(detail("", "cadmorph:", 9, which_path("cadmorph")));
    print_detail(detail("", "service-cadmorph:", 1, settings::service_url()));
    return 0;
}

int run_health() {
    bool kicad = can_start("kicad-cli", "version");
    bool cadmorph = can_start("norv-cadmorph", "--version");
    bool service = service_reachable();
    fs::path root = library_root();
    bool library = is_directory_follow(root);

    // Again 18 wide: 9+9, 8+10, 16+2, 7+11.
    print_detail(detail("", "kicad-cli", 9, kicad ? "ok" : "MISSING"));
    print_detail(detail("", "cadmorph", 10, cadmorph ? "ok" : "MISSING"));
    print_detail(detail("", "service-cadmorph", 2, service ? "reachable" : "UNREACHABLE"));
    print_detail(
        detail("", "library", 11, root.string() + " (" + (library ? "exists" : "MISSING") + ")"));
    // Any failed probe gives 2; there is no separate status per probe.
    return kicad && cadmorph && service && library ? 0 : 2;
}

int run_touch_pending(const std::string& mpn) {
    auto chip = locate_chip(mpn);
    if (!chip) {
        print_error(chip.error().message);
        return 1;
    }
    // Locating the chip first means an unknown MPN is reported instead of leaving a marker behind.
    // The marker path comes from the MPN, and writing "" leaves the file empty.
    fs::path marker = pending_marker_path(mpn);
    if (auto written = write_file(marker, ""); !written) {
        print_error("touch " + marker.string() + ": " + written.error().message);
        return 1;
    }
    print_ok("marked " + mpn + " as pending — next `scan` will re-render");
    return 0;
}

}  // namespace pelgrin
