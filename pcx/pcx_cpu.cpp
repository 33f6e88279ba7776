// What the build has, and what the processor reports.
#include "pcx/pcx_cpu.h"

namespace {

constexpr bool BUILT[PCX_INSTRUCTION_SETS] = {true, PCX_X86_SSE2 != 0, PCX_X86_64 != 0, PCX_X86_64 != 0,
                                              PCX_X86_64 != 0};

constexpr const char* NAMES[PCX_INSTRUCTION_SETS] = {
    "no special instructions",
    "SSE2",
    "SSSE3",
    "AVX-512 BW and VL, BMI and POPCNT",
    "AVX-512 BW, VL, VBMI and VBMI2, BMI2 and POPCNT",
};

// Whether the processor has the instructions of a set this build has.
bool processorHas(PcxInstructions set)
{
#if PCX_X86_64
    const bool masks = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                       __builtin_cpu_supports("popcnt");
    switch (set) {
    case PCX_SSSE3:
        return __builtin_cpu_supports("ssse3");
    case PCX_AVX512_MASKS:
        return masks && __builtin_cpu_supports("bmi");
    case PCX_AVX512_COMPRESS:
        return masks && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2");
    default:
        return true;
    }
#else
    (void)set;
    return true;
#endif
}

bool validSet(PcxInstructions set)
{
    return set >= PCX_PORTABLE && set < PCX_INSTRUCTION_SETS;
}

}  // namespace

bool pcxBuildHasWideWays()
{
    return PCX_WIDE_WAYS != 0;
}

bool pcxBuildHas(PcxInstructions set)
{
    return validSet(set) && BUILT[set];
}

bool pcxCpuRuns(PcxInstructions set)
{
    return pcxBuildHas(set) && processorHas(set);
}

const char* pcxInstructionsName(PcxInstructions set)
{
    return validSet(set) ? NAMES[set] : "unknown instructions";
}

int pcxFastestWay(const PcxInstructions* needs, int count)
{
    for (int way = count - 1; way > 0; --way)
        if (pcxCpuRuns(needs[way]))
            return way;
    return 0;
}
