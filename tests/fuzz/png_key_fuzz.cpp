// Keying of arbitrary bytes as a service render: must never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

extern "C" int pelgrin_fuzz_png_key(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pelgrin_fuzz_png_key(data, size);
}
