// norv-cadmorph's renderer on the fixture chips: preparing a model (read + tessellate) and the
// 18 dashboard images (6 orientations x 160x120, 320x240, 800x600, PNG-encoded) once prepared.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "model.h"
#include "render.h"

namespace {

namespace fs = std::filesystem;
using namespace cadmorph;

// Builds the fixture path from the PELGRIN_SOURCE_DIR build macro; "NE555DR", for example, gives
// <source>/../shared/fixtures/library/NE555DR/NE555DR.step.
fs::path step_of(const std::string& mpn) {
    return fs::path(PELGRIN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "library" / mpn /
           (mpn + ".step");
}

struct Loaded {
    Model model;
    Mesh mesh;
};

// Loads and tessellates each MPN at most once per process, so the dashboard and image benchmarks
// time only rendering and encoding. cache[mpn] inserts an empty slot first. If the load fails, the
// slot stays null and nullptr is returned, so a later call tries the load again.
const Loaded* prepared(const std::string& mpn) {
    static std::map<std::string, std::unique_ptr<Loaded>> cache;
    auto& slot = cache[mpn];
    if (!slot) {
        auto model = load_step_file(step_of(mpn));
        if (!model) return nullptr;
        slot = std::make_unique<Loaded>();
        // The mesh is made from *model before the model is moved into the slot.
        slot->mesh = tessellate(*model);
        slot->model = std::move(*model);
    }
    return slot.get();
}

// Each iteration times the whole read from disk plus tessellation. DoNotOptimize keeps the mesh
// from being discarded as unused.
void BM_Prepare(benchmark::State& state, const std::string& mpn) {
    for (auto _ : state) {
        auto model = load_step_file(step_of(mpn));
        if (!model) {
            state.SkipWithError(model.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(tessellate(*model));
    }
}

void BM_Dashboard18(benchmark::State& state, const std::string& mpn) {
    const Loaded* m = prepared(mpn);
    if (!m) {
        state.SkipWithError("fixture missing");
        return;
    }
    for (auto _ : state) {
        // One iteration renders and encodes every orientation at all three sizes.
        for (const std::string& pose : orientation_names()) {
            for (const auto& [w, h] :
                 {std::pair{160, 120}, std::pair{320, 240}, std::pair{800, 600}}) {
                benchmark::DoNotOptimize(
                    encode_png(render_iso(m->mesh, *orientation_rotation(pose), w, h)));
            }
        }
    }
    // This is set after the loop so the report can relate the time to the mesh's triangle count.
    state.counters["triangles"] = static_cast<double>(m->mesh.triangles.size());
}

void BM_Image(benchmark::State& state, const std::string& mpn) {
    const Loaded* m = prepared(mpn);
    if (!m) {
        state.SkipWithError("fixture missing");
        return;
    }
    // The height keeps a 4:3 aspect, so 320 gives 240 and 800 gives 600. The identity transform
    // renders the model unrotated.
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    for (auto _ : state) benchmark::DoNotOptimize(encode_png(render_iso(m->mesh, gp_Trsf(), w, h)));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Prepare, NE555DR, std::string("NE555DR"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Prepare, ESP32, std::string("ESP32-WROOM-32"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard18, NE555DR, std::string("NE555DR"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard18, ESP32, std::string("ESP32-WROOM-32"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Image, NE555DR, std::string("NE555DR"))
    ->Arg(160)
    ->Arg(320)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Image, ESP32, std::string("ESP32-WROOM-32"))
    ->Arg(160)
    ->Arg(320)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
