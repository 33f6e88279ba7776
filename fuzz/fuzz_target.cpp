// The libFuzzer entry of one target: FUZZ_ENTRY names the harness function.
// Any failed check is a finding, reported and ended like a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_harness.h"

#ifndef FUZZ_ENTRY
#error "FUZZ_ENTRY must name the harness function of the target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Finding finding = FUZZ_ENTRY(data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "FINDING: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
