// What the processor has for the codec's ways of working on 64 bytes at once.
#ifndef PCXFILTER_PCX_CPU_H
#define PCXFILTER_PCX_CPU_H

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define PCX_CPU_COMPRESSES 1

// The instructions the trailer search's wide way is built for: byte masks
// over 32-byte vectors (AVX-512 BW and VL) and BMI's and-not.
#define PCX_MASK_TARGET __attribute__((target("avx2,avx512bw,avx512vl,bmi,popcnt")))

// Whether this processor has them all.
inline bool pcxCpuMasksBytes()
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

// The instructions the decoder's and the packer's 64-byte ways are built
// for: byte compression and permutation over 64 bytes (AVX-512 with VBMI and
// VBMI2) and the bit deposit and extraction of BMI2.
#define PCX_COMPRESS_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Whether this processor has them all.
inline bool pcxCpuCompresses()
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#endif
