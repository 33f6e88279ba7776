// A memory file grows under writes from a few bytes to many megabytes,
// through the sizes where its block changes kind and moves: every byte
// written stays, the bytes a seek skipped read as zero, the size is the end
// of the furthest write, and a growth the system has no memory for fails
// the write with -1 and leaves the file as it was.
#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "file_test_support.h"

namespace {

using namespace file_test;

using MemoryFileGrowthTest = KernelTest;

constexpr uint32_t MIB = 1u << 20;

// Byte i of what the steps write: differs from its neighbours and from zero.
uint8_t patternByte(uint32_t at, uint32_t seed)
{
    return static_cast<uint8_t>(1 + (at * 13 + seed * 101 + at / 4093) % 251);
}

// One write of a growth: at an offset (or at the end: APPEND) count bytes.
struct Step {
    uint32_t offset;
    uint32_t count;
};
constexpr uint32_t APPEND = UINT32_MAX;

// Writes through one handle, keeping beside it the bytes the file must hold.
struct Model {
    int32_t handle = -1;
    Bytes expected;
    uint32_t seed = 0;
};

void applyStep(Model* model, const Step& step)
{
    const uint32_t at = step.offset == APPEND ? static_cast<uint32_t>(model->expected.size()) : step.offset;
    ASSERT_EQ(kernelSeek(model->handle, static_cast<int32_t>(at), KERNEL_SEEK_START),
              static_cast<int32_t>(at));
    Bytes piece(step.count);
    ++model->seed;
    for (uint32_t i = 0; i < step.count; ++i)
        piece[i] = patternByte(at + i, model->seed);
    ASSERT_EQ(kernelWrite(model->handle, piece.data(), step.count), static_cast<int32_t>(step.count));
    if (at + step.count > model->expected.size())
        model->expected.resize(at + step.count, 0);
    std::copy(piece.begin(), piece.end(), model->expected.begin() + at);
}

// Rows appended one at a time, as a save writes its lines, with writes back
// into the middle, writes past the end that leave a gap, and single bytes,
// across the sizes where the block leaves the heap and grows as a mapping.
TEST_F(MemoryFileGrowthTest, RowsAndGapsGrowTheFileKeepingEveryByte)
{
    const std::string file = fixture::memoryName("growth");
    Model model;
    model.handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(model.handle, 0);
    const Step steps[] = {
        {0, 128},              // a header
        {APPEND, 7001},        // rows of odd lengths
        {APPEND, 1},
        {3, 5},                // back into the middle
        {20000, 300},          // past the end: a gap of zeros
        {APPEND, MIB - 4000},  // up to just below a megabyte
        {APPEND, 8000},        // across it
        {APPEND, 3 * MIB},     // one large write
        {5 * MIB, 17},         // a gap across the block's end
        {100, 2 * MIB},        // over the start and past the old end of the heap's block
        {APPEND, 1},
    };
    for (const Step& step : steps) {
        applyStep(&model, step);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(kernelSeek(model.handle, 0, KERNEL_SEEK_END), static_cast<int32_t>(model.expected.size()));
    }
    // Many small appends through several doublings.
    for (int row = 0; row < 1500; ++row) {
        applyStep(&model, {APPEND, 6007});
        ASSERT_FALSE(HasFatalFailure());
    }
    // A second handle reads what the first wrote, from inside a gap.
    int32_t reader = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kernelSeek(reader, 19990, KERNEL_SEEK_START), 19990);
    const Bytes around = readAll(reader, 320);
    EXPECT_EQ(around, Bytes(model.expected.begin() + 19990, model.expected.begin() + 20310));
    EXPECT_EQ(kernelClose(reader), 0);
    EXPECT_EQ(kernelClose(model.handle), 0);
    EXPECT_EQ(fixture::getFile(file), model.expected);
    rkMemoryFileRemove(file.c_str());
}

// A file set whole, reserved ahead and written past the reservation keeps
// its bytes through each.
TEST_F(MemoryFileGrowthTest, SetReservedAndGrownFilesKeepTheirBytes)
{
    const std::string file = fixture::memoryName("set-grow");
    Bytes expected(3 * MIB + 5);
    for (uint32_t i = 0; i < expected.size(); ++i)
        expected[i] = patternByte(i, 7);
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), expected.data(), expected.size()), 1);
    ASSERT_EQ(rkMemoryFileReserve(file.c_str(), 9 * MIB), 1);
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), nullptr, 0), static_cast<int64_t>(expected.size()))
        << "a reservation holds no bytes";
    Model model;
    model.handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(model.handle, 0);
    model.expected = expected;
    applyStep(&model, {APPEND, 6 * MIB});  // up to the reservation and past it
    applyStep(&model, {11 * MIB, 3});
    EXPECT_EQ(kernelClose(model.handle), 0);
    EXPECT_EQ(fixture::getFile(file), model.expected);
    rkMemoryFileRemove(file.c_str());
}

#ifndef _WIN32
// The address space of the process held to what it uses now and a little
// more, so that the next large block cannot be had; put back on leaving.
struct AddressSpaceLimit {
    rlimit saved{};
    bool set = false;

    explicit AddressSpaceLimit(uint64_t headroom)
    {
        unsigned long long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr)
            return;
        const bool read = std::fscanf(statm, "%llu", &pages) == 1;
        std::fclose(statm);
        if (!read || getrlimit(RLIMIT_AS, &saved) != 0)
            return;
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(pages * 4096 + headroom);
        set = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (set)
            setrlimit(RLIMIT_AS, &saved);
    }
};
#endif

TEST_F(MemoryFileGrowthTest, AGrowthWithoutMemoryFailsTheWriteAndKeepsTheFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "no limit on the address space to make an allocation fail on Windows";
#else
    const std::string file = fixture::memoryName("no-room");
    Bytes start(2 * MIB + 3);
    for (uint32_t i = 0; i < start.size(); ++i)
        start[i] = patternByte(i, 3);
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), start.data(), start.size()), 1);
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    const int32_t far = static_cast<int32_t>(200 * MIB);
    ASSERT_EQ(kernelSeek(handle, far, KERNEL_SEEK_START), far);
    const Bytes replacement(64 * MIB, 0x5A);  // taken before the limit
    int32_t failed = 0;
    int32_t reserved = 1;
    int32_t replaced = 1;
    {
        AddressSpaceLimit limit(16 * MIB);
        ASSERT_TRUE(limit.set);
        failed = kernelWrite(handle, "x", 1);
        reserved = rkMemoryFileReserve(file.c_str(), 150 * MIB);
        replaced = rkMemoryFileSet(file.c_str(), replacement.data(), replacement.size());
    }
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(fixture::getFile(file), start) << "the name still gives the file as it was";
    // The failed write changed neither the file nor the handle's position.
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), far);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), static_cast<int32_t>(start.size()));
    ASSERT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_START), 0);
    const Bytes held = readAll(handle, static_cast<uint32_t>(start.size()) + 10);
    EXPECT_EQ(held, start) << "the handle keeps the contents it opened";
    // With room again the same write succeeds, the gap reading as zero.
    ASSERT_EQ(kernelSeek(handle, 7 * MIB, KERNEL_SEEK_START), static_cast<int32_t>(7 * MIB));
    EXPECT_EQ(kernelWrite(handle, "x", 1), 1);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), static_cast<int32_t>(7 * MIB + 1));
    ASSERT_EQ(kernelSeek(handle, static_cast<int32_t>(start.size()) - 1, KERNEL_SEEK_START),
              static_cast<int32_t>(start.size()) - 1);
    const Bytes tail = readAll(handle, 4);
    EXPECT_EQ(tail, (Bytes{start.back(), 0, 0, 0}));
    EXPECT_EQ(kernelClose(handle), 0);
    rkMemoryFileRemove(file.c_str());
#endif
}

}  // namespace
