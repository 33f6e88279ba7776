// Eight threads at once, 1000 operations in all: each saves and loads files
// of its own (real files and memory files, a plain file and a container
// whose page it keeps replacing) and loads the pages of one shared
// container. Every result must equal what the same operation gives alone;
// under the thread sanitizer no race may be reported.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/result_codes.h"
#include "sweep_support.h"

namespace {

using fixture::saveBitmap;
using sweep::PageImage;

constexpr int32_t THREADS = 8;
constexpr int32_t OPERATIONS = 1000;
constexpr int32_t DEPTHS[] = {1, 4, 8, 24};

// What each thread works on, and what its operations must give.
struct Worker {
    int32_t index = 0;
    std::string plainFile;
    std::string containerFile;
    BitmapDescriptor* bitmap = nullptr;
    int32_t depth = 0;
    PageImage expected;  // its bitmap saved and loaded back, alone
    int32_t operations = 0;
    std::vector<std::string> failures;
};

// Whether the loaded rows hold the bitmap's pixels (padding bits aside).
bool holdsPixels(const PageImage& image, BitmapDescriptor* bitmap)
{
    if (image.result != SUCCESS || image.height != bitmap->height)
        return false;
    int64_t bits = static_cast<int64_t>(bitmap->width) * bitmap->bitsPerPixel;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* source = rkBitmapRow(bitmap, y);
        const fixture::Bytes& row = image.rows[static_cast<size_t>(y)];
        for (int64_t bit = 0; bit < bits; ++bit) {
            auto byte = static_cast<size_t>(bit / 8);
            int shift = 7 - static_cast<int>(bit % 8);
            if (((source[byte] >> shift) & 1) != ((row[byte] >> shift) & 1))
                return false;
        }
    }
    return true;
}

// Threads wait here until all of them are ready, so that they run at once.
std::atomic<int32_t> ready{0};

void work(Worker* worker, const std::string& sharedFile, const std::vector<PageImage>& shared,
          int32_t operations)
{
    ready.fetch_add(1);
    while (ready.load() < THREADS)
        std::this_thread::yield();
    auto check = [worker](bool ok, const std::string& what) {
        if (!ok)
            worker->failures.push_back(what);
    };
    for (int32_t k = 0; k < operations; ++k) {
        std::string step = "thread " + std::to_string(worker->index) + " op " + std::to_string(k);
        switch (k % 5) {
        case 0:
            check(saveBitmap(worker->plainFile, worker->bitmap, worker->depth, 1, 0) == SUCCESS,
                  step + ": plain save");
            break;
        case 1:
            check(sweep::loadPage(worker->plainFile, 1) == worker->expected, step + ": plain load");
            break;
        case 2: {
            auto page = static_cast<size_t>(k % static_cast<int32_t>(shared.size()));
            check(sweep::loadPage(sharedFile, static_cast<int32_t>(page + 1)) == shared[page],
                  step + ": shared load");
            break;
        }
        case 3:
            check(saveBitmap(worker->containerFile, worker->bitmap, worker->depth, 1,
                             PAGE_REPLACE) == SUCCESS,
                  step + ": replace in the container");
            break;
        default:
            check(sweep::loadPage(worker->containerFile, 1) == worker->expected,
                  step + ": container load");
            break;
        }
        ++worker->operations;
    }
}

TEST(Concurrency, EightThreadsLoadAndSaveAtOnce)
{
    const RkFilter& module = fixture::module();
    ASSERT_NE(module.fltSave, nullptr);

    // The shared container: four pages of every depth, loaded once alone.
    const std::string sharedFile = fixture::memoryName("shared");
    std::vector<BitmapDescriptor*> sharedBitmaps;
    for (int32_t i = 0; i < 4; ++i) {
        sharedBitmaps.push_back(sweep::patternBitmap(11 + i, 6, DEPTHS[i], static_cast<uint8_t>(40 + i)));
        ASSERT_EQ(saveBitmap(sharedFile, sharedBitmaps.back(), DEPTHS[i], i + 2, 0), SUCCESS);
    }
    std::vector<PageImage> shared = sweep::loadAllPages(sharedFile);
    ASSERT_EQ(shared.size(), 4u);
    for (size_t i = 0; i < shared.size(); ++i)
        ASSERT_TRUE(holdsPixels(shared[i], sharedBitmaps[i])) << "shared page " << i + 1;

    std::vector<Worker> workers(THREADS);
    for (int32_t i = 0; i < THREADS; ++i) {
        Worker& w = workers[static_cast<size_t>(i)];
        w.index = i;
        // Even threads use real files, odd ones memory files.
        w.plainFile = i % 2 == 0 ? fixture::scratchPath("concurrent-plain")
                                 : fixture::memoryName("concurrent-plain");
        w.containerFile = i % 2 == 0 ? fixture::scratchPath("concurrent-dcx")
                                     : fixture::memoryName("concurrent-dcx");
        w.depth = DEPTHS[i % 4];
        w.bitmap = sweep::patternBitmap(5 + 3 * i, 4 + i % 3, w.depth, static_cast<uint8_t>(i));
        ASSERT_EQ(saveBitmap(w.plainFile, w.bitmap, w.depth, 1, 0), SUCCESS);
        ASSERT_EQ(saveBitmap(w.containerFile, w.bitmap, w.depth, 2, 0), SUCCESS);
        w.expected = sweep::loadPage(w.plainFile, 1);
        ASSERT_TRUE(holdsPixels(w.expected, w.bitmap)) << "thread " << i;
        ASSERT_TRUE(sweep::loadPage(w.containerFile, 1) == w.expected) << "thread " << i;
    }

    std::vector<std::thread> threads;
    for (int32_t i = 0; i < THREADS; ++i)
        threads.emplace_back(work, &workers[static_cast<size_t>(i)], sharedFile, shared,
                             OPERATIONS / THREADS);
    for (std::thread& thread : threads)
        thread.join();

    int32_t done = 0;
    for (const Worker& w : workers) {
        done += w.operations;
        for (const std::string& failure : w.failures)
            ADD_FAILURE() << failure;
    }
    EXPECT_EQ(done, OPERATIONS);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);

    for (Worker& w : workers) {
        rkBitmapDestroy(w.bitmap);
        std::remove(w.plainFile.c_str());
        std::remove(w.containerFile.c_str());
        rkMemoryFileRemove(w.plainFile.c_str());
        rkMemoryFileRemove(w.containerFile.c_str());
    }
    for (BitmapDescriptor* bitmap : sharedBitmaps)
        rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(sharedFile.c_str());
}

}  // namespace
