// libFuzzer's entry point for one target of fuzz_targets.h, chosen at build time by
// CRUSH_FUZZ_TARGET. A target that reports a fault aborts, so the fuzzer keeps the input.
#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = CRUSH_FUZZ_TARGET(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
