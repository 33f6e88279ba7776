// The fault plan (each service, each kind, the nth call only) and the
// fields of the call log.
#include <cstring>
#include <string>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

using FaultTest = KernelTest;
using LogTest = KernelTest;

// Each byte is the digit of its own offset, so one byte read back tells where a read began: '3'
// can only come from position 3.
const Bytes TEN = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

std::string tenByteFile()
{
    std::string name = fixture::memoryName("fault");
    fixture::putFile(name, TEN);
    return name;
}

// A seek of 0 from the current position moves nothing and returns where the handle stands. It is a
// seek call itself, so it is used here only beside plans on reads, which it doesn't count towards.
int32_t position(int32_t handle)
{
    return kernelSeek(handle, 0, KERNEL_SEEK_CURRENT);
}

// The plan names the second open, so the first and third must succeed around it. An open has no
// partial result, so the short and elsewhere kinds give -1 just as a plain failure does.
TEST_F(FaultTest, OpenFailsOnlyOnThePlannedCallAndCreatesNothing)
{
    std::string name = fixture::memoryName("open");
    for (RkFaultKind kind : {RK_FAULT_FAIL, RK_FAULT_SHORT, RK_FAULT_ELSEWHERE}) {
        // Each round must start with nothing counted and nothing fired, or the opens of the round
        // before would shift which call is the second.
        rkReset();
        rkFaultPlan(RK_CALL_OPEN, 2, kind);
        int32_t first = kernelOpen(name.c_str(), 0x102, 0x80);
        EXPECT_GT(first, 0);
        EXPECT_EQ(rkFaultFired(), 0);
        // The first open created the name. It is removed while that handle is still open, so that
        // a file found after the second open could only have been made by the failed call.
        rkMemoryFileRemove(name.c_str());
        EXPECT_EQ(kernelOpen(name.c_str(), 0x102, 0x80), -1) << kind;
        EXPECT_EQ(rkFaultFired(), 1);
        EXPECT_FALSE(fixture::fileExists(name)) << "a failed create makes no file";
        int32_t third = kernelOpen(name.c_str(), 0x102, 0x80);
        EXPECT_GT(third, 0) << "only the planned call fails";
        kernelClose(first);
        kernelClose(third);
        rkMemoryFileRemove(name.c_str());
    }
}

// A short read delivers half of what was asked, rounded down: 7 / 2 = 3 bytes, which takes the
// position from 2 to 5. The other two kinds return -1 and leave it at 2.
TEST_F(FaultTest, ReadFailsOrComesBackShort)
{
    struct Case {
        RkFaultKind kind;
        int32_t result;
        int32_t positionAfter;
    };
    // A read of 7 bytes from position 2.
    for (Case c : {Case{RK_FAULT_FAIL, -1, 2}, Case{RK_FAULT_SHORT, 3, 5},
                   Case{RK_FAULT_ELSEWHERE, -1, 2}}) {
        std::string name = tenByteFile();
        int32_t handle = kernelOpen(name.c_str(), 0, 0x100);
        uint8_t buffer[16] = {};
        // This read moves the handle to 2. The clear after it takes it out of the count, so that
        // call 1 of the plan is the 7-byte read.
        ASSERT_EQ(kernelRead(handle, buffer, 2), 2);
        rkFaultClear();
        rkFaultPlan(RK_CALL_READ, 1, c.kind);
        EXPECT_EQ(kernelRead(handle, buffer, 7), c.result) << c.kind;
        EXPECT_EQ(position(handle), c.positionAfter) << c.kind;
        if (c.result > 0) {
            EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{'2', '3', '4'}));
        }
        // At least five bytes are left from position 2 or 5, so a result of 2 shows that the fault
        // is spent and not that the file ended.
        EXPECT_EQ(kernelRead(handle, buffer, 2), 2) << "the next read is whole";
        kernelClose(handle);
    }
}

// Half of the 5 bytes, rounded down, is 2: "ab" replaces the first two digits and the other eight
// stay. A failed write must leave the file as it was.
TEST_F(FaultTest, WriteFailsOrWritesHalf)
{
    struct Case {
        RkFaultKind kind;
        int32_t result;
        Bytes after;
    };
    const Case cases[] = {
        {RK_FAULT_FAIL, -1, TEN},
        {RK_FAULT_SHORT, 2, {'a', 'b', '2', '3', '4', '5', '6', '7', '8', '9'}},
        {RK_FAULT_ELSEWHERE, -1, TEN},
    };
    for (const Case& c : cases) {
        // The same results are expected from a real file and a memory file, so the faults can't
        // depend on the store.
        for (bool real : {false, true}) {
            std::string name = real ? fixture::scratchPath("write") : fixture::memoryName("write");
            fixture::putFile(name, TEN);
            int32_t handle = kernelOpen(name.c_str(), 2, 0x80);
            rkFaultClear();
            rkFaultPlan(RK_CALL_WRITE, 1, c.kind);
            EXPECT_EQ(kernelWrite(handle, "abcde", 5), c.result)
                << c.kind << (real ? " real" : " memory");
            kernelClose(handle);
            EXPECT_EQ(fixture::getFile(name), c.after) << c.kind << (real ? " real" : " memory");
        }
    }
}

// Only the elsewhere kind moves the handle: it lands on 6 + 1 = 7 and returns that 7, so a caller
// notices only by comparing the result with its target. The other kinds return -1 and stay at 3.
TEST_F(FaultTest, SeekFailsInPlaceOrReallyLandsOneBytePast)
{
    struct Case {
        RkFaultKind kind;
        int32_t result;
    };
    // A seek to 6 from position 3.
    for (Case c :
         {Case{RK_FAULT_FAIL, -1}, Case{RK_FAULT_SHORT, -1}, Case{RK_FAULT_ELSEWHERE, 7}}) {
        for (bool real : {false, true}) {
            std::string name = real ? fixture::scratchPath("seek") : fixture::memoryName("seek");
            fixture::putFile(name, TEN);
            int32_t handle = kernelOpen(name.c_str(), 0, 0x100);
            ASSERT_EQ(kernelSeek(handle, 3, KERNEL_SEEK_START), 3);
            rkFaultClear();
            rkFaultPlan(RK_CALL_SEEK, 1, c.kind);
            EXPECT_EQ(kernelSeek(handle, 6, KERNEL_SEEK_START), c.result) << c.kind;
            // The byte read shows where the handle really is, apart from what the seek claimed:
            // '3' when it stayed, '7' when it went one past.
            uint8_t byte = 0;
            ASSERT_EQ(kernelRead(handle, &byte, 1), 1);
            EXPECT_EQ(byte, c.result < 0 ? '3' : '7') << c.kind << (real ? " real" : " memory");
            kernelClose(handle);
        }
    }
}

// Both plans count from the same start: the second one names the third allocation overall, not the
// third after the first fault.
TEST_F(FaultTest, ASecondPlannedFaultFailsItsOwnCallToo)
{
    rkFaultPlan(RK_CALL_ALLOC, 1, RK_FAULT_FAIL);
    rkFaultPlanAlso(RK_CALL_ALLOC, 3, RK_FAULT_FAIL);
    EXPECT_EQ(kernelAlloc(8), nullptr);
    EXPECT_EQ(rkFaultsFired(), 1);
    void* second = kernelAlloc(8);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(kernelAlloc(8), nullptr);
    // rkFaultFired stays at 1 after both faults, while rkFaultsFired counts them.
    EXPECT_EQ(rkFaultFired(), 1);
    EXPECT_EQ(rkFaultsFired(), 2);
    void* fourth = kernelAlloc(8);
    EXPECT_NE(fourth, nullptr) << "each plan fails one call";
    kernelFree(second);
    kernelFree(fourth);

    // A new plan drops the second; a clear drops both.
    rkFaultClear();
    rkFaultPlan(RK_CALL_ALLOC, 2, RK_FAULT_FAIL);
    rkFaultPlanAlso(RK_CALL_ALLOC, 1, RK_FAULT_FAIL);
    // The two plans before this one name calls 2 and 1. Planning call 2 again must drop the plan
    // for call 1, or the next allocation would be null.
    rkFaultPlan(RK_CALL_ALLOC, 2, RK_FAULT_FAIL);
    void* kept = kernelAlloc(8);
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(kernelAlloc(8), nullptr);
    kernelFree(kept);
    rkFaultClear();
    rkFaultPlanAlso(RK_CALL_ALLOC, 1, RK_FAULT_FAIL);
    rkFaultClear();
    kept = kernelAlloc(8);
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(rkFaultsFired(), 0);
    kernelFree(kept);
}

// The middle allocation fails, so two blocks of 16 bytes are outstanding, 32 in all, but the call
// count still includes the failed one and reads 3.
TEST_F(FaultTest, AllocGivesNullAndCountsNothingOutstanding)
{
    rkFaultPlan(RK_CALL_ALLOC, 2, RK_FAULT_FAIL);
    void* first = kernelAlloc(16);
    void* second = kernelAlloc(16);
    void* third = kernelAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(rkOutstandingBlocks(), 2);
    EXPECT_EQ(rkOutstandingBytes(), 32);
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 3u);
    kernelFree(first);
    kernelFree(third);
}

// Every position of a read fault in a byte-by-byte read of the file: the
// planned read, and only it, fails.
TEST_F(FaultTest, EveryReadPositionFailsAlone)
{
    std::string name = tenByteFile();
    // The file gives ten bytes, so the eleventh good read meets the end, and position 11 checks a
    // fault that takes the place of that 0.
    for (uint32_t nth = 1; nth <= 11; ++nth) {
        rkFaultClear();
        rkFaultPlan(RK_CALL_READ, nth, RK_FAULT_FAIL);
        int32_t handle = kernelOpen(name.c_str(), 0, 0x100);
        Bytes got;
        // Twelve calls leave room for ten bytes, one failure and one read at the end. With nth 4,
        // calls 1 to 3 read '0' to '2', call 4 fails, calls 5 to 11 read '3' to '9' and call 12
        // returns 0.
        for (uint32_t call = 1; call <= 12; ++call) {
            uint8_t byte = 0;
            int32_t result = kernelRead(handle, &byte, 1);
            if (call == nth)
                EXPECT_EQ(result, -1) << nth;
            else if (result == 1)
                got.push_back(byte);
        }
        EXPECT_EQ(got, TEN) << "a failed read moves nothing, nth " << nth;
        EXPECT_EQ(rkFaultFired(), 1);
        kernelClose(handle);
    }
}

TEST_F(FaultTest, CountingRestartsAtClearAndPlansOnOtherCallsNeverFire)
{
    std::string name = tenByteFile();
    int32_t handle = kernelOpen(name.c_str(), 0, 0x100);
    uint8_t buffer[4];
    // These two reads are what the clear must forget; still counted, they would make the read
    // below the third and the plan for call 1 would miss it.
    kernelRead(handle, buffer, 1);
    kernelRead(handle, buffer, 1);
    rkFaultClear();
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_FAIL);
    EXPECT_EQ(kernelRead(handle, buffer, 1), -1) << "the first read since the clear";
    // Only open, read, seek, write and alloc can be made to fail.
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    uint8_t entries[4] = {};
    rkFaultClear();
    // From here on each plan names the first call of a kind that can't fail. The call must give
    // its normal result and leave rkFaultFired at 0.
    rkFaultPlan(RK_CALL_FREE, 1, RK_FAULT_FAIL);
    kernelFree(nullptr);
    EXPECT_EQ(rkFaultFired(), 0);
    rkFaultClear();
    rkFaultPlan(RK_CALL_SET_PALETTE, 1, RK_FAULT_FAIL);
    EXPECT_EQ(kernelSetPalette(bitmap, entries, 1), 1);
    EXPECT_EQ(rkFaultFired(), 0);
    rkFaultClear();
    rkFaultPlan(RK_CALL_LINE_CALLBACK, 1, RK_FAULT_FAIL);
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, entries, 15, 0, 1, nullptr), 1);
    EXPECT_EQ(rkFaultFired(), 0);
    rkFaultClear();
    rkFaultPlan(RK_CALL_CLOSE, 1, RK_FAULT_FAIL);
    // The handle count below shows that the close really took place and did not merely return 0.
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(rkFaultFired(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkBitmapDestroy(bitmap);
}

TEST_F(LogTest, EachServiceLogsItsFields)
{
    std::string name = tenByteFile();
    // The log goes on only after the file is made, so the open is entry 0.
    rkLogEnable(1);
    int32_t handle = kernelOpen(name.c_str(), 2, 0x80);
    ASSERT_GT(handle, 0);
    uint8_t buffer[8];
    kernelRead(handle, buffer, 4);
    // The read leaves the handle at 4, this seek takes it to 10 - 3 = 7, and the write then logs 7
    // as its start.
    kernelSeek(handle, -3, KERNEL_SEEK_END);
    kernelWrite(handle, "xy", 2);
    void* block = kernelAlloc(24);
    kernelFree(block);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    uint8_t entries[8] = {};
    kernelSetPalette(bitmap, entries, 2);
    kernelReleaseBitmap(bitmap);
    kernelClose(handle);
    rkBitmapDestroy(bitmap);
    kernelOpen("mem:log-absent", 0, 0x100);

    int64_t address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(block));
    // What offset and count hold depends on the kind. An open logs its mode as count, a seek its
    // requested offset and origin, a read or write its start and the bytes asked. A free logs the
    // address as offset and the block's size, 24, which the caller never passed. Creating and
    // destroying the bitmap add no entries.
    const RkCall expected[] = {
        {RK_CALL_OPEN, handle, 0, 2, handle},
        {RK_CALL_READ, handle, 0, 4, 4},
        {RK_CALL_SEEK, handle, -3, KERNEL_SEEK_END, 7},
        {RK_CALL_WRITE, handle, 7, 2, 2},
        {RK_CALL_ALLOC, -1, 0, 24, address},
        {RK_CALL_FREE, -1, address, 24, 0},
        {RK_CALL_SET_PALETTE, -1, 0, 2, 1},
        {RK_CALL_RELEASE_BITMAP, -1, 0, 0, 1},
        {RK_CALL_CLOSE, handle, 0, 0, 0},
        {RK_CALL_OPEN, -1, 0, 0, -1},
    };
    // The size is asserted first, since one extra or lost entry would shift each later pair.
    ASSERT_EQ(rkLogSize(), sizeof expected / sizeof expected[0]);
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        ASSERT_EQ(rkLogGet(i, &call), 1);
        EXPECT_EQ(call.kind, expected[i].kind) << i;
        EXPECT_EQ(call.handle, expected[i].handle) << i;
        EXPECT_EQ(call.offset, expected[i].offset) << i;
        EXPECT_EQ(call.count, expected[i].count) << i;
        EXPECT_EQ(call.result, expected[i].result) << i;
    }
    RkCall past{};
    // The size itself is the first index out of range. A null target is refused too, even for an
    // entry that exists.
    EXPECT_EQ(rkLogGet(rkLogSize(), &past), 0);
    EXPECT_EQ(rkLogGet(0, nullptr), 0);
}

// The entry keeps both sides of a short read: 5 asked and 5 / 2 = 2 delivered.
TEST_F(LogTest, FaultedCallsLogWhatTheyReturned)
{
    std::string name = tenByteFile();
    int32_t handle = kernelOpen(name.c_str(), 0, 0x100);
    rkLogEnable(1);
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_SHORT);
    uint8_t buffer[8];
    kernelRead(handle, buffer, 5);
    RkCall call{};
    ASSERT_EQ(rkLogGet(0, &call), 1);
    EXPECT_EQ(call.count, 5) << "bytes asked";
    EXPECT_EQ(call.result, 2) << "bytes delivered";
    kernelClose(handle);
}

// Calls are counted whether the log is on or off. A reset sets the counts back to zero as well as
// turning the log off, so the one free after it gives 1.
TEST_F(LogTest, OffByDefaultAndAfterResetButCountsGoOn)
{
    kernelFree(nullptr);
    EXPECT_EQ(rkLogSize(), 0u);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 1u);
    rkLogEnable(1);
    kernelFree(nullptr);
    EXPECT_EQ(rkLogSize(), 1u);
    rkLogClear();
    EXPECT_EQ(rkLogSize(), 0u);
    kernelFree(nullptr);
    rkReset();
    EXPECT_EQ(rkLogSize(), 0u);
    kernelFree(nullptr);
    EXPECT_EQ(rkLogSize(), 0u) << "a reset turns the log off";
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 1u);
}

// A note is counted and logged like a call, its arguments coming back as kind, handle, offset,
// count and result. A kind out of range must leave the log at one entry.
TEST_F(LogTest, NotesAppearAndCount)
{
    rkLogEnable(1);
    rkLogNote(RK_CALL_FETCH_ROW, 3, 4, 5, -7);
    rkLogNote(RK_CALL_KIND_COUNT, 0, 0, 0, 0);  // not a kind: ignored
    EXPECT_EQ(rkCallCount(RK_CALL_FETCH_ROW), 1u);
    ASSERT_EQ(rkLogSize(), 1u);
    RkCall call{};
    rkLogGet(0, &call);
    EXPECT_EQ(call.kind, RK_CALL_FETCH_ROW);
    EXPECT_EQ(call.handle, 3);
    EXPECT_EQ(call.offset, 4);
    EXPECT_EQ(call.count, 5);
    EXPECT_EQ(call.result, -7);
}

}  // namespace
