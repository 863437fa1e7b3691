#include "cli.h"

#if defined(__SANITIZE_ADDRESS__)
// Open CASCADE is not instrumented: it keeps allocations for the life of the process and pairs
// its own allocator with operator delete, which the sanitizer would report at every exit.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:alloc_dealloc_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    return cadmorph::run_cli(argc, argv);
}
