// pcx_bench: the codec's loops and the module's whole operations over the
// generated inputs, each with its throughput as a multiple of a memcpy of
// the same rows measured in the same run (column xMemcpy), and decoding as
// a multiple of a memset of the rows where that is measured (xMemset).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_register.h"

namespace {

// Remembers each input's memcpy (and memset) rate and adds the ratio to
// every later run of the same input (and the same kind of aggregate); the
// memset ratio to the decoder's runs alone.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        std::vector<Run> annotated = reports;
        for (Run& run : annotated) {
            const std::string name = run.run_name.function_name;
            const size_t slash = name.find('/');
            auto rate = run.counters.find("bytes_per_second");
            if (slash == std::string::npos || rate == run.counters.end())
                continue;
            const std::string key = name.substr(slash + 1) + "|" + run.aggregate_name;
            const std::string family = name.substr(0, slash);
            if (family == "Memcpy") {
                memcpyRate_[key] = rate->second.value;
                continue;
            }
            if (family == "Memset")
                memsetRate_[key] = rate->second.value;
            if (auto base = memcpyRate_.find(key); base != memcpyRate_.end() && base->second > 0)
                run.counters["xMemcpy"] = benchmark::Counter(rate->second.value / base->second);
            const bool decodes = family.compare(0, 6, "Decode") == 0;
            if (auto base = memsetRate_.find(key); decodes && base != memsetRate_.end() && base->second > 0)
                run.counters["xMemset"] = benchmark::Counter(rate->second.value / base->second);
        }
        ConsoleReporter::ReportRuns(annotated);
    }

private:
    std::map<std::string, double> memcpyRate_;
    std::map<std::string, double> memsetRate_;
};

}  // namespace

int main(int argc, char** argv)
{
    for (bench::InputKind kind : bench::ALL_INPUTS) {
        bench::registerCodecBenchmarks(kind);
        bench::registerWayBenchmarks(kind);
        bench::registerModuleBenchmarks(kind);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;  // plain text: counters differ from family to family
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
