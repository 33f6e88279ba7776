// What the build and the processor have for the codec's wide ways: each hot
// loop has a portable way and, on x86, ways built for an instruction set
// (in x86/), chosen once per page from the loop's table of ways.
#ifndef PCXFILTER_PCX_CPU_H
#define PCXFILTER_PCX_CPU_H

// The build's switch (PCXFILTER_WIDE_WAYS): 0 leaves only the portable ways.
#if !defined(PCX_WIDE_WAYS)
#error "PCX_WIDE_WAYS is set by the build (option PCXFILTER_WIDE_WAYS)"
#endif

// The ways built on what the build's target always has: SSE2 (every x86-64
// build, and x86 builds made with it).
#if PCX_WIDE_WAYS && defined(__SSE2__) && defined(__GNUC__)
#define PCX_X86_SSE2 1
#else
#define PCX_X86_SSE2 0
#endif

// The ways built for instructions asked of the processor at run time (SSSE3,
// AVX2, AVX-512), on x86-64 only.
#if PCX_X86_SSE2 && defined(__x86_64__)
#define PCX_X86_64 1
#else
#define PCX_X86_64 0
#endif

#if PCX_X86_64
// Function attributes of the ways built for those instructions.
#define PCX_TARGET_SSSE3 __attribute__((target("ssse3")))
// 32-byte integer vectors (AVX2) and POPCNT.
#define PCX_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
// Byte masks over 32-byte vectors (AVX-512 BW and VL) and BMI's and-not.
#define PCX_TARGET_AVX512_MASKS __attribute__((target("avx2,avx512bw,avx512vl,bmi,popcnt")))
// Byte compression and permutation over 64 bytes (AVX-512 with VBMI and
// VBMI2) and the bit deposit and extraction of BMI2.
#define PCX_TARGET_AVX512_COMPRESS \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

// The instructions a way needs.
enum PcxInstructions {
    PCX_PORTABLE,          // none: plain C++
    PCX_SSE2,              // SSE2
    PCX_SSSE3,             // SSSE3's byte shuffle
    PCX_AVX2,              // AVX2 and POPCNT
    PCX_AVX512_MASKS,      // AVX-512 BW and VL, BMI and POPCNT
    PCX_AVX512_COMPRESS,   // AVX-512 BW, VL, VBMI and VBMI2, BMI2 and POPCNT
    PCX_INSTRUCTION_SETS
};

// Whether this build has any wide ways (PCXFILTER_WIDE_WAYS is ON).
bool pcxBuildHasWideWays();

// Whether this build has the ways that need set.
bool pcxBuildHas(PcxInstructions set);

// Whether the ways that need set can run here: built, and the processor has
// every instruction they need (asked of the processor once, as the library
// loads).
bool pcxCpuRuns(PcxInstructions set);

// The instructions set names, for messages ("AVX-512 VBMI2 and BMI2").
const char* pcxInstructionsName(PcxInstructions set);

// The last of count ways (ordered from slowest to fastest) whose
// instructions, needs[way], can run here; 0 when none can.
int pcxFastestWay(const PcxInstructions* needs, int count);

#endif
