// What the build has, and what the processor reports, asked once.
#include "pcx/pcx_cpu.h"

namespace {

constexpr bool BUILT[PCX_INSTRUCTION_SETS] = {true, PCX_X86_SSE2 != 0, PCX_X86_64 != 0, PCX_X86_64 != 0,
                                              PCX_X86_64 != 0, PCX_X86_64 != 0};

constexpr const char* NAMES[PCX_INSTRUCTION_SETS] = {
    "no special instructions",
    "SSE2",
    "SSSE3",
    "AVX2 and POPCNT",
    "AVX-512 BW and VL, BMI and POPCNT",
    "AVX-512 BW, VL, VBMI and VBMI2, BMI2 and POPCNT",
};

struct CpuRuns {
    bool runs[PCX_INSTRUCTION_SETS];
};

// What the processor has of each set this build has.
CpuRuns askProcessor()
{
    CpuRuns cpu = {{BUILT[PCX_PORTABLE], BUILT[PCX_SSE2], false, false, false, false}};
#if PCX_X86_64
    // Asked while the library loads, perhaps before the runtime has asked
    // the processor itself.
    __builtin_cpu_init();
    const bool masks = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                       __builtin_cpu_supports("popcnt");
    cpu.runs[PCX_SSSE3] = __builtin_cpu_supports("ssse3");
    cpu.runs[PCX_AVX2] = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    cpu.runs[PCX_AVX512_MASKS] = masks && __builtin_cpu_supports("bmi");
    cpu.runs[PCX_AVX512_COMPRESS] = masks && __builtin_cpu_supports("avx512vbmi") &&
                                    __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
#endif
    return cpu;
}

// Asked once, as the library loads: never written after, so any thread may
// read it; every page's choice of ways is then a few loads.
const CpuRuns CPU = askProcessor();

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
    // The portable ways run even before the library has finished loading.
    return set == PCX_PORTABLE || (validSet(set) && CPU.runs[set]);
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
