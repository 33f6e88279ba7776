// pcx_bench_bandwidth: how fast memory copies on N threads at once, each
// thread copying a buffer of its own far larger than the caches, the way a
// batch's jobs each move their own pages' rows.
//
//   pcx_bench_bandwidth N...
// Prints a Markdown table: per N, the GB/s of all threads together (bytes
// copied, not bytes read plus written), the median of five rounds with their
// spread, and the share of N times the rate of one thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t BUFFER_BYTES = size_t{64} << 20;
constexpr int COPIES = 8;  // of the buffer per thread and round
constexpr int ROUNDS = 5;

// Each thread copies back and forth between its own two buffers.
void copyRound(std::vector<uint8_t>* from, std::vector<uint8_t>* to)
{
    for (int i = 0; i < COPIES; ++i) {
        std::memcpy(to->data(), from->data(), BUFFER_BYTES);
        std::swap(from, to);
    }
}

// Total GB/s of one round on threads threads.
double roundRate(std::vector<std::vector<uint8_t>>& buffers, int threads)
{
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(copyRound, &buffers[2 * t], &buffers[2 * t + 1]);
    for (std::thread& worker : workers)
        worker.join();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return double(BUFFER_BYTES) * COPIES * threads / seconds.count() / 1e9;
}

struct Rate {
    double median = 0;
    double spread = 0;  // fastest less slowest, as a share of the median
};

Rate rateOn(int threads)
{
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(2 * threads));
    std::vector<std::thread> fillers;
    for (auto& buffer : buffers)
        fillers.emplace_back([&buffer] { buffer.assign(BUFFER_BYTES, 0x5A); });
    for (std::thread& filler : fillers)
        filler.join();
    std::vector<double> rates;
    for (int round = 0; round < ROUNDS; ++round)
        rates.push_back(roundRate(buffers, threads));
    std::sort(rates.begin(), rates.end());
    Rate rate;
    rate.median = rates[ROUNDS / 2];
    rate.spread = (rates.back() - rates.front()) / rate.median;
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pcx_bench_bandwidth N...\n");
        return 2;
    }
    std::printf("| memcpy threads | GB/s, all threads | spread | of N x one thread |\n|---|---|---|---|\n");
    double single = 0;
    for (int i = 1; i < argc; ++i) {
        const int threads = std::atoi(argv[i]);
        if (threads < 1 || threads > 256) {
            std::fprintf(stderr, "pcx_bench_bandwidth: %s is not a number of threads from 1 to 256\n", argv[i]);
            return 2;
        }
        const Rate rate = rateOn(threads);
        if (single == 0)
            single = threads == 1 ? rate.median : rateOn(1).median;
        std::printf("| %d | %.1f | %.0f%% | %.2f |\n", threads, rate.median, 100 * rate.spread,
                    rate.median / (single * threads));
    }
    return 0;
}
