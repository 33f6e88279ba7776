// Registration of the benchmark families, one call per input.
#ifndef PCXFILTER_BENCH_REGISTER_H
#define PCXFILTER_BENCH_REGISTER_H

#include <benchmark/benchmark.h>

#include <string>

#include "bench_inputs.h"

namespace bench {

using BenchFunction = void (*)(benchmark::State&, InputKind);

// Registers fn(state, kind) as "family/input", timed by the wall clock in milliseconds.
inline void addBenchmark(const char* family, BenchFunction fn, InputKind kind)
{
    const std::string name = std::string(family) + "/" + inputName(kind);
    benchmark::RegisterBenchmark(name.c_str(), fn, kind)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerCodecBenchmarks(InputKind kind);
// Whether the input has the Memset families: a page of long runs, whose
// decoding is measured against writing its rows at memset speed, into a
// raster of the page (Memset) or all into one row (MemsetRow).
bool hasMemsetYardstick(InputKind kind);
// Each way of each codec loop forced one by one ("Decode.Sse2/photo8").
void registerWayBenchmarks(InputKind kind);
void registerModuleBenchmarks(InputKind kind);

}  // namespace bench

#endif
