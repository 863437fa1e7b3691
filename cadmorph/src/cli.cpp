/*
 * Implements the command line. run_cli drops the program name and dispatches on the first word to
 * a handler. Each handler parses the remaining words with parse into "--name value" pairs and an
 * optional STEP path, and checks numbers with parse_int. It then loads, tessellates and writes
 * output, or starts the service. The exit status is 0 on success and 1 when loading, writing or
 * binding fails. Usage errors give 2 and also print the usage text on stderr.
 */
#include "cli.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "model_features.h"
#include "render.h"
#include "sample_library.h"
#include "service.h"

namespace cadmorph {
namespace {

constexpr std::string_view kUsage =
    "usage: norv-cadmorph --version\n"
    "       norv-cadmorph features STEP --out FILE\n"
    "       norv-cadmorph render STEP --out FILE [--up-axis NAME] [--width N] [--height N]\n"
    "       norv-cadmorph serve [--host ADDR] [--port N] [--job-threshold-ms N]\n"
    "       norv-cadmorph sample-library DIR\n";

// Status 2 keeps usage mistakes apart from runtime failures, which return 1.
int usage_error(std::string_view message) {
    std::cerr << "norv-cadmorph: " << message << "\n" << kUsage;
    return 2;
}

// Creates or truncates the file. Success is the stream state after flush, so an open or write
// failure reports false.
bool write_whole(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Options after a positional STEP argument: "--name value" pairs.
struct Options {
    std::string step;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Returns the first pair with that name; repeated options are kept, but their later values are
    // ignored.
    const std::string* get(std::string_view name) const {
        for (const auto& [k, v] : pairs) {
            if (k == name) return &v;
        }
        return nullptr;
    }
};

// Every option in `allowed` takes exactly one value, and the next word is consumed as that value
// even if it starts with "--". When `positional` is set, the first other word becomes the STEP
// path and a second one is an error. For example, {"x.step", "--out"} fails with "option --out
// needs a value".
std::optional<Options> parse(const std::vector<std::string>& args, bool positional,
                             std::initializer_list<std::string_view> allowed, std::string& error) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.starts_with("--")) {
            if (std::find(allowed.begin(), allowed.end(), a) == allowed.end()) {
                error = "unknown option " + a;
                return std::nullopt;
            }
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return std::nullopt;
            }
            o.pairs.emplace_back(a, args[++i]);
        } else if (positional && o.step.empty()) {
            o.step = a;
        } else {
            error = "unexpected argument " + a;
            return std::nullopt;
        }
    }
    if (positional && o.step.empty()) {
        error = "missing STEP file";
        return std::nullopt;
    }
    return o;
}

// An absent option yields the fallback. std::stoi throws on text like "http" or on int overflow,
// and both map to nullopt. Requiring `used` to cover the whole text rejects "12px".
std::optional<int> parse_int(const std::string* text, int fallback, int lo, int hi) {
    if (!text) return fallback;
    try {
        std::size_t used = 0;
        int v = std::stoi(*text, &used);
        if (used != text->size() || v < lo || v > hi) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int run_features(const std::vector<std::string>& args) {
    std::string error;
    auto o = parse(args, true, {"--out"}, error);
    if (!o) return usage_error(error);
    const std::string* out = o->get("--out");
    if (!out) return usage_error("missing --out FILE");
    // The model is loaded before the output is opened, so a bad STEP file leaves no output file
    // behind.
    auto model = load_step_file(o->step);
    if (!model) {
        std::cerr << "norv-cadmorph: " << o->step << ": " << model.error() << "\n";
        return 1;
    }
    const Mesh mesh = tessellate(*model);
    if (!write_whole(*out, features_json(*model, mesh).dump(2) + "\n")) {
        std::cerr << "norv-cadmorph: cannot write " << *out << "\n";
        return 1;
    }
    return 0;
}

int run_render(const std::vector<std::string>& args) {
    std::string error;
    auto o = parse(args, true, {"--out", "--up-axis", "--width", "--height"}, error);
    if (!o) return usage_error(error);
    const std::string* out = o->get("--out");
    if (!out) return usage_error("missing --out FILE");
    const std::string* axis = o->get("--up-axis");
    // Without --up-axis, the "asIs" orientation is used. The axis is checked before the STEP file
    // is read, so an unknown axis is a usage error even for a missing file.
    auto rotation = orientation_rotation(axis ? *axis : "asIs");
    if (!rotation) return usage_error("unknown up axis " + *axis);
    auto w = parse_int(o->get("--width"), 320, 1, kMaxImageSide);
    auto h = parse_int(o->get("--height"), 240, 1, kMaxImageSide);
    if (!w || !h) return usage_error("width and height must be 1 to 4096");
    auto model = load_step_file(o->step);
    if (!model) {
        std::cerr << "norv-cadmorph: " << o->step << ": " << model.error() << "\n";
        return 1;
    }
    const Mesh mesh = tessellate(*model);
    if (!write_whole(*out, encode_png(render_iso(mesh, *rotation, *w, *h)))) {
        std::cerr << "norv-cadmorph: cannot write " << *out << "\n";
        return 1;
    }
    return 0;
}

int run_serve(const std::vector<std::string>& args) {
    std::string error;
    auto o = parse(args, false, {"--host", "--port", "--job-threshold-ms"}, error);
    if (!o) return usage_error(error);
    ServiceConfig config;
    if (const std::string* host = o->get("--host")) config.host = *host;
    // Both values are parsed before either is checked, so a bad port is reported ahead of a bad
    // threshold. 86'400'000 ms is 24 hours.
    auto port = parse_int(o->get("--port"), config.port, 0, 65535);
    auto threshold =
        parse_int(o->get("--job-threshold-ms"), config.job_threshold_ms, 0, 86'400'000);
    if (!port) return usage_error("--port must be 0 to 65535");
    if (!threshold) return usage_error("--job-threshold-ms must be a number of milliseconds");
    config.port = *port;
    config.job_threshold_ms = *threshold;
    Service service(config);
    const int bound = service.bind();
    if (bound < 0) {
        std::cerr << "norv-cadmorph: cannot listen on " << config.host << ":" << config.port
                  << "\n";
        return 1;
    }
    // Announces the port that bind returned rather than config.port. std::endl flushes, so the
    // line reaches a piped stdout before listen runs.
    std::cout << "norv-cadmorph serving on http://" << config.host << ":" << bound << std::endl;
    service.listen();
    return 0;
}

int run_sample_library(const std::vector<std::string>& args) {
    // Takes exactly one DIR, which must not look like an option.
    if (args.size() != 1 || args.front().starts_with("--")) {
        return usage_error(args.empty() ? "missing DIR" : "sample-library takes one DIR");
    }
    auto written = write_sample_library(args.front());
    if (!written) {
        std::cerr << "norv-cadmorph: " << written.error() << "\n";
        return 1;
    }
    for (const std::string& mpn : *written) {
        std::cout << "wrote " << (std::filesystem::path(args.front()) / mpn).string() << "\n";
    }
    return 0;
}

}  // namespace

int run_cli(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("missing command");
    const std::string command = args.front();
    args.erase(args.begin());
    // Version and help are checked before the subcommands. The version text is joined with the
    // CADMORPH_VERSION macro at compile time.
    if (command == "--version" || command == "-V") {
        std::cout << "norv-cadmorph " CADMORPH_VERSION "\n";
        return 0;
    }
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "features") return run_features(args);
    if (command == "render") return run_render(args);
    if (command == "serve") return run_serve(args);
    if (command == "sample-library") return run_sample_library(args);
    return usage_error("unknown command " + command);
}

}  // namespace cadmorph
