// Several threads through the kernel at once: every count stays exact, and
// writes held back and written behind land where each handle put them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 200;
constexpr int BURSTS = 4;
constexpr int ROWS = 90;

// A row stored through the line callback and fetched back at 24 bits
// through the save hooks.
bool roundTripRow(BitmapDescriptor* bitmap, uint8_t value)
{
    uint8_t row[4] = {value, value, value, value};
    if (rkLineCallback(nullptr, bitmap, row, 15, 1, 1, nullptr) != 1)
        return false;
    BitmapDescriptor* work = nullptr;
    uint8_t* buffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint32_t flags = 0;
    bool ok =
        rkPrepareSave(bitmap, &work, 24, &flags, &buffer, 1, nullptr, nullptr, &palette) == 1 &&
        rkFetchRow(bitmap, work, buffer, 1, 1, flags, nullptr, nullptr, palette) == 1 &&
        buffer[9] == 255 - value && buffer[10] == 0 && buffer[11] == value;
    rkFinishSave(bitmap, &work, &flags, &buffer, &palette);
    return ok;
}

// One thread's work: its own memory file written, read back and checked,
// blocks taken and returned, a shared file read at its own position, and
// its own bitmap filled and saved.
void work(int id, const std::string& shared, int* failures)
{
    std::string own = fixture::memoryName("thread" + std::to_string(id));
    BitmapDescriptor* bitmap = rkBitmapCreate(4, 2, 8);
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(),
                       {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0});
    rkBitmapSetPalette(bitmap, palette.data(), 256);
    for (int round = 0; round < ROUNDS; ++round) {
        uint8_t value = static_cast<uint8_t>(id * 31 + round);
        int32_t handle = kernelOpen(own.c_str(), 0x102, 0x80);
        void* block = kernelAlloc(64);
        bool ok = handle > 0 && block != nullptr && kernelSeek(handle, round, 0) == round &&
                  kernelWrite(handle, &value, 1) == 1 && kernelSeek(handle, round, 0) == round;
        uint8_t back = 0;
        ok = ok && kernelRead(handle, &back, 1) == 1 && back == value;
        kernelFree(block);
        kernelClose(handle);
        int32_t reader = kernelOpen(shared.c_str(), 0, 0x100);
        uint8_t byte = 0;
        ok = ok && kernelSeek(reader, round % 16, 0) == round % 16 &&
             kernelRead(reader, &byte, 1) == 1 && byte == round % 16;
        kernelClose(reader);
        ok = ok && roundTripRow(bitmap, value);
        if (!ok)
            ++*failures;
    }
    rkBitmapDestroy(bitmap);
}

using ThreadsTest = KernelTest;

TEST_F(ThreadsTest, CountsStayExactUnderConcurrentCalls)
{
    std::string shared = fixture::memoryName("shared");
    Bytes sixteen;
    for (uint8_t i = 0; i < 16; ++i)
        sixteen.push_back(i);
    fixture::putFile(shared, sixteen);
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int id = 0; id < THREADS; ++id)
        threads.emplace_back(work, id, shared, &failures[id]);
    for (std::thread& thread : threads)
        thread.join();
    for (int id = 0; id < THREADS; ++id)
        EXPECT_EQ(failures[id], 0) << "thread " << id;
    constexpr uint32_t calls = THREADS * ROUNDS;
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 2 * calls);
    EXPECT_EQ(rkCallCount(RK_CALL_CLOSE), 2 * calls);
    EXPECT_EQ(rkCallCount(RK_CALL_WRITE), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_READ), 2 * calls);
    EXPECT_EQ(rkCallCount(RK_CALL_LINE_CALLBACK), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_PREPARE_SAVE), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_FETCH_ROW), calls);
    EXPECT_EQ(rkCallCount(RK_CALL_FINISH_SAVE), calls);
    EXPECT_EQ(rkPeakBytes() % 64, 0);
    EXPECT_LE(rkPeakBytes(), 64 * THREADS);
}

// One thread's rows into its own real file, in bursts of several rooms
// while no other thread calls a file service, so that rooms fill and go
// behind; each burst ends with a read through a second handle and a size
// query, which see every byte written before them. Between bursts the
// thread takes and returns blocks while another's room may be in flight.
void writeBehind(int id, std::mutex* bursts, int* failures)
{
    const std::string file = fixture::scratchPath("behind" + std::to_string(id));
    std::remove(file.c_str());
    int32_t writer = kernelOpen(file.c_str(), KERNEL_OPEN_CREATE | KERNEL_OPEN_READ_WRITE,
                                KERNEL_PERMISSION_WRITE);
    int32_t reader = kernelOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    bool ok = writer > 0 && reader > 0;
    Bytes expected;
    size_t readSoFar = 0;
    for (int burst = 0; burst < BURSTS && ok; ++burst) {
        std::lock_guard<std::mutex> alone(*bursts);
        for (int row = 0; row < ROWS && ok; ++row) {
            const auto step = static_cast<size_t>(burst * ROWS + row);
            const Bytes bytes(1 + (static_cast<size_t>(id) * 3709 + step * 13001) % 30000,
                              static_cast<uint8_t>(id * 16 + row));
            const auto count = static_cast<int32_t>(bytes.size());
            ok = kernelWrite(writer, bytes.data(), static_cast<uint32_t>(count)) == count;
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        const auto size = static_cast<int32_t>(expected.size());
        Bytes back(expected.size() - readSoFar + 10, 0xEE);
        const int32_t got = kernelRead(reader, back.data(), static_cast<uint32_t>(back.size()));
        ok = ok && got == static_cast<int32_t>(expected.size() - readSoFar) &&
             std::equal(expected.begin() + static_cast<std::ptrdiff_t>(readSoFar), expected.end(),
                        back.begin()) &&
             kernelSeek(writer, 0, KERNEL_SEEK_END) == size;
        readSoFar = expected.size();
        for (int block = 0; block < 50; ++block)
            kernelFree(kernelAlloc(64));
    }
    ok = kernelClose(reader) == 0 && ok;
    ok = kernelClose(writer) == 0 && ok;
    ok = ok && fixture::readRealFile(file) == expected;
    std::remove(file.c_str());
    if (!ok)
        ++*failures;
}

TEST_F(ThreadsTest, WritesBehindEachHandleLandAndAreSeenByTheNextCall)
{
    const uint32_t failuresBefore = rkHeldWriteFailures();
    rkHoldWrites(1);
    std::mutex bursts;
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int id = 0; id < THREADS; ++id)
        threads.emplace_back(writeBehind, id, &bursts, &failures[id]);
    for (std::thread& thread : threads)
        thread.join();
    rkHoldWrites(0);
    for (int id = 0; id < THREADS; ++id)
        EXPECT_EQ(failures[id], 0) << "thread " << id;
    EXPECT_EQ(rkHeldWriteFailures(), failuresBefore);
    EXPECT_EQ(rkCallCount(RK_CALL_WRITE), uint32_t{THREADS} * BURSTS * ROWS);
}

}  // namespace
