// The code under fuzzing needs a newer C++ library than the fuzzing compiler understands, so it
// is built by the project's compiler and reached through these plain C entry points.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json_write.h"
#include "render_3d/base64.h"
#include "render_3d/transparent_icon.h"

namespace {

const std::string& scratch(const char* name) {
    static const std::string dir = [] {
        std::string d = "/tmp/pelgrin-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    static std::string paths[2];
    std::string& p = paths[name[0] == 'i' ? 0 : 1];
    if (p.empty()) p = dir + "/" + name;
    return p;
}

void check_base64(std::string_view text) {
    auto decoded = pelgrin::base64_decode(text);
    // Whatever the strict decoder accepts must be exactly what the encoder makes of its result.
    if (decoded && pelgrin::base64_encode(*decoded) != text) __builtin_trap();
}

}  // namespace

extern "C" int pelgrin_fuzz_png_key(const std::uint8_t* data, std::size_t size) {
    const std::string& in = scratch("in.png");
    const std::string& out = scratch("out.png");
    if (!pelgrin::write_file(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    (void)pelgrin::key_transparent_icon(in, out);
    return 0;
}

extern "C" int pelgrin_fuzz_service_answer(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_base64(text);
    auto value = pelgrin::json_parse(text);
    if (!value || !value->is_object()) return 0;
    for (const char* member : {"named_step_b64", "named_iso_png_b64", "job_id", "status", "error"}) {
        auto it = value->find(member);
        if (it != value->end() && it->is_string()) check_base64(it->get_ref<const std::string&>());
    }
    if (auto it = value->find("outlines"); it != value->end() && it->is_object()) {
        for (const auto& [key, svg] : it->items()) {
            if (svg.is_string()) (void)pelgrin::json_write(pelgrin::Json(key + svg.get<std::string>()));
        }
    }
    return 0;
}
