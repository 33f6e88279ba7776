// pcx_bench: the codec's loops and the module's whole operations over the
// generated inputs, each with its throughput as a multiple of a memcpy of
// the same rows measured in the same run (column xMemcpy), and decoding as
// a multiple of a memset of the rows where that is measured (xMemset into
// a raster of the page, xMemsetRow into one row).
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_register.h"

namespace {

// Adds to each run its rate over the memcpy of the same input (and the same
// kind of aggregate) and, for the decoder's runs of an input that has them,
// over its memsets. A run whose yardstick has not been reported yet (the
// order is shuffled with --benchmark_enable_random_interleaving) is held
// back and printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::set<std::string> memsetInputs)
        : ConsoleReporter(OO_None), memsetInputs_(std::move(memsetInputs))
    {
    }

    void ReportRuns(const std::vector<Run>& reports) override
    {
        std::vector<Run> ready;
        for (const Run& run : reports) {
            remember(run);
            if (annotated(run, &ready))
                continue;
            held_.push_back(run);
        }
        if (!ready.empty())
            ConsoleReporter::ReportRuns(ready);
    }

    void Finalize() override
    {
        std::vector<Run> late;
        for (const Run& run : held_) {
            if (!annotated(run, &late))
                late.push_back(run);  // its yardstick was not run
        }
        if (!late.empty())
            ConsoleReporter::ReportRuns(late);
        ConsoleReporter::Finalize();
    }

private:
    struct Parts {
        std::string family;
        std::string input;
        std::string key;  // input and aggregate
        double rate;
    };

    static bool split(const Run& run, Parts* parts)
    {
        const std::string name = run.run_name.function_name;
        const size_t slash = name.find('/');
        auto rate = run.counters.find("bytes_per_second");
        if (slash == std::string::npos || rate == run.counters.end())
            return false;
        parts->family = name.substr(0, slash);
        parts->input = name.substr(slash + 1);
        parts->key = parts->input + "|" + run.aggregate_name;
        parts->rate = rate->second.value;
        return true;
    }

    void remember(const Run& run)
    {
        Parts parts;
        if (!split(run, &parts))
            return;
        if (parts.family == "Memcpy")
            memcpyRate_[parts.key] = parts.rate;
        else if (parts.family == "Memset")
            memsetRate_[parts.key] = parts.rate;
        else if (parts.family == "MemsetRow")
            memsetRowRate_[parts.key] = parts.rate;
    }

    // Appends the run with its ratios to out when every yardstick it takes
    // is known; false (nothing appended) otherwise.
    bool annotated(const Run& run, std::vector<Run>* out) const
    {
        Parts parts;
        if (!split(run, &parts) || parts.family == "Memcpy" || run.error_occurred) {
            out->push_back(run);
            return true;
        }
        const auto copyRate = memcpyRate_.find(parts.key);
        const bool decodes = parts.family.compare(0, 6, "Decode") == 0;
        const bool takesMemset = decodes && memsetInputs_.count(parts.input) != 0;
        const auto setRate = memsetRate_.find(parts.key);
        const auto setRowRate = memsetRowRate_.find(parts.key);
        if (copyRate == memcpyRate_.end() ||
            (takesMemset && (setRate == memsetRate_.end() || setRowRate == memsetRowRate_.end())))
            return false;
        Run result = run;
        if (copyRate->second > 0)
            result.counters["xMemcpy"] = benchmark::Counter(parts.rate / copyRate->second);
        if (takesMemset && setRate->second > 0)
            result.counters["xMemset"] = benchmark::Counter(parts.rate / setRate->second);
        if (takesMemset && setRowRate->second > 0)
            result.counters["xMemsetRow"] = benchmark::Counter(parts.rate / setRowRate->second);
        out->push_back(result);
        return true;
    }

    std::set<std::string> memsetInputs_;
    std::map<std::string, double> memcpyRate_;
    std::map<std::string, double> memsetRate_;
    std::map<std::string, double> memsetRowRate_;
    std::vector<Run> held_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::set<std::string> memsetInputs;
    for (bench::InputKind kind : bench::ALL_INPUTS) {
        if (bench::hasMemsetYardstick(kind))
            memsetInputs.insert(bench::inputName(kind));
        bench::registerCodecBenchmarks(kind);
        bench::registerWayBenchmarks(kind);
        bench::registerModuleBenchmarks(kind);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(memsetInputs);  // plain text: counters differ from family to family
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
