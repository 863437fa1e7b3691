// Service answers (job tickets, poll states, outline and emboss answers) and base64 on arbitrary
// bytes: must never crash, and the strict decoder must accept only canonical text.
#include <cstddef>
#include <cstdint>

extern "C" int pelgrin_fuzz_service_answer(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pelgrin_fuzz_service_answer(data, size);
}
