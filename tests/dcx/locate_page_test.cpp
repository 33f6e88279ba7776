// Page location through the DCX directory: page numbers clamped and
// resolved by slot, extents bounded by the nearest larger offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "support/fixtures.h"

namespace {

using fixture::Bytes;

// What one call returned and left in its three outputs; page carries the request in and the
// resolved number out.
struct Located {
    int32_t rc;
    int32_t page;
    uint32_t start;
    uint32_t end;
};

// Preset in both offsets, so a call that fails before storing anything can be recognised.
constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;

// Runs one locating call on a memory file holding bytes.
Located locate(const Bytes& bytes, int32_t page)
{
    // Each call gets a file and a handle of its own and gives both back, so the leak checks in
    // TearDown see only what dcxLocatePage left behind.
    std::string name = fixture::memoryName("locate");
    fixture::putFile(name, bytes);
    int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    EXPECT_NE(handle, -1);
    Located located{0, page, UNTOUCHED, UNTOUCHED};
    located.rc = dcxLocatePage(handle, &located.page, &located.start, &located.end);
    kernelClose(handle);
    rkMemoryFileRemove(name.c_str());
    return located;
}

// A container of size bytes whose directory holds the given slots.
Bytes container(const std::vector<uint32_t>& slots, size_t size)
{
    Bytes bytes = fixture::directory(slots);
    // Pads with a nonzero byte, or cuts the directory short when size is smaller than it.
    bytes.resize(size, 0x5A);
    return bytes;
}

// A request and its expected outputs. The extent runs from start up to but not including end, and
// start may exceed end when a slot points beyond the file.
struct LocateCase {
    const char* what;
    std::vector<uint32_t> slots;  // empty: a plain file (no magic)
    size_t fileSize;
    int32_t pageIn;
    int32_t pageOut;
    uint32_t start;
    uint32_t end;
};

// Clears the counters, log and faults before each test, and afterwards requires every block freed
// and every handle closed, on failing paths too.
class LocatePage : public ::testing::Test {
protected:
    void SetUp() override { rkReset(); }
    void TearDown() override
    {
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
};

TEST_F(LocatePage, ResolvesPagesAndExtents)
{
    const std::vector<uint32_t> inOrder = {4100, 9000, 20000};
    const std::vector<uint32_t> outOfOrder = {4100, 20000, 9000};
    // The middle page's slot is gone but its bytes at 9000 remain, so page 1 stretches to 20000.
    const std::vector<uint32_t> deletedAt9000 = {4100, 20000};
    const std::vector<uint32_t> atEnd = {4100, 30000};
    // In a file of 30000 bytes the slot of 40000 still counts as a page but cannot serve as the
    // end of another.
    const std::vector<uint32_t> beyondEnd = {4100, 40000, 9000};
    // The end is the nearest larger offset, not the next slot: with 4100, 20000, 9000 page 1 ends
    // at 9000 and page 3 at 20000. Where no larger offset lies within the file, the file's length
    // is the end. Numbers below 1 become 1 and those above the count become the last page, while
    // an empty directory gives page 0 over the whole file.
    const LocateCase cases[] = {
        {"plain file, page 7", {}, 5000, 7, 1, 0, 5000},
        {"plain file, counting", {}, 5000, DCX_COUNT_PAGES, 1, 0, 5000},
        {"plain file of 3 bytes", {}, 3, 1, 1, 0, 3},
        {"plain empty file", {}, 0, 1, 1, 0, 0},
        {"page 2", inOrder, 30000, 2, 2, 9000, 20000},
        {"page 3", inOrder, 30000, 3, 3, 20000, 30000},
        {"page 0 clamps to 1", inOrder, 30000, 0, 1, 4100, 9000},
        {"page -5 clamps to 1", inOrder, 30000, -5, 1, 4100, 9000},
        {"most negative page", inOrder, 30000, INT32_MIN, 1, 4100, 9000},
        {"page 9 resolves to the last", inOrder, 30000, 9, 3, 20000, 30000},
        {"page 2000 resolves to the last", inOrder, 30000, 2000, 3, 20000, 30000},
        {"counting", inOrder, 30000, DCX_COUNT_PAGES, 3, 20000, 30000},
        {"out of order, page 1", outOfOrder, 30000, 1, 1, 4100, 9000},
        {"out of order, page 2", outOfOrder, 30000, 2, 2, 20000, 30000},
        {"out of order, page 3", outOfOrder, 30000, 3, 3, 9000, 20000},
        {"deleted data belongs to the page before", deletedAt9000, 30000, 1, 1, 4100, 20000},
        {"slot at the end of the file", atEnd, 30000, 2, 2, 30000, 30000},
        {"slot beyond the end bounds nothing", beyondEnd, 30000, 1, 1, 4100, 9000},
        {"slot beyond the end, asked for", beyondEnd, 30000, 2, 2, 40000, 30000},
        {"page before a slot beyond the end", beyondEnd, 30000, 3, 3, 9000, 30000},
        {"empty directory", {0}, 30000, 1, 0, 0, 30000},
        {"empty directory, counting", {0}, 30000, DCX_COUNT_PAGES, 0, 0, 30000},
        {"empty directory, page 0", {0}, 5000, 0, 0, 0, 5000},
        {"directory cut short, page inside it", {20, 0}, 100, 1, 1, 20, 100},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // No slots at all means a file without the magic, whereas a single zero slot means a
        // container that lists no page.
        Bytes bytes = c.slots.empty() ? Bytes(c.fileSize, 0x0A) : container(c.slots, c.fileSize);
        Located got = locate(bytes, c.pageIn);
        // Every case succeeds, even the page that starts beyond the end of the file; a caller has
        // to compare start with end itself.
        EXPECT_EQ(got.rc, SUCCESS);
        EXPECT_EQ(got.page, c.pageOut);
        EXPECT_EQ(got.start, c.start);
        EXPECT_EQ(got.end, c.end);
    }
}

TEST_F(LocatePage, MagicShorterThanFourBytesIsAPlainFile)
{
    Bytes prefix = fixture::directory({4100});
    // Sizes 0 to 3 hold only part of the magic, so the whole file is page 1 whatever number was
    // asked for.
    for (size_t size = 0; size < 4; ++size) {
        SCOPED_TRACE(size);
        Located got = locate(Bytes(prefix.begin(), prefix.begin() + static_cast<long>(size)), 3);
        EXPECT_EQ(got.page, 1);
        EXPECT_EQ(got.start, 0u);
        EXPECT_EQ(got.end, size);
    }
}

TEST_F(LocatePage, ContainerShorterThanItsDirectoryReadsMissingBytesAsZero)
{
    // Ten bytes: the magic, slot 0 = 100 (beyond the end), and the first two
    // bytes of slot 1 (0A 05). Slot 1 reads as 0x050A with its missing high
    // bytes zero, and slot 2, wholly missing, ends the list.
    Bytes bytes = fixture::directory({100});
    // Keeps the magic, slot 0 and half of slot 1, whose two bytes are set next.
    bytes.resize(10);
    bytes[8] = 0x0A;
    bytes[9] = 0x05;
    Located counted = locate(bytes, DCX_COUNT_PAGES);
    EXPECT_EQ(counted.page, 2);
    EXPECT_EQ(counted.start, 0x050Au);
    EXPECT_EQ(counted.end, 10u);

    Located first = locate(bytes, 1);
    EXPECT_EQ(first.page, 1);
    EXPECT_EQ(first.start, 100u);
    // The other page's offset, 0x050A or 1290, is larger than 100 but lies past the end, so the
    // file's 10 bytes bound this page as well.
    EXPECT_EQ(first.end, 10u);
}

// The same ten bytes with slot 0 = 8: page 1 begins right after slot 0, so
// its first bytes (0A 05) are no slot and the container has one page.
TEST_F(LocatePage, DirectoryEndsWhereItsFirstPageBegins)
{
    // Slot 1 would take bytes 8 to 11, exactly where page 1 begins, so the count stops at one.
    Bytes bytes = fixture::directory({8});
    bytes.resize(10);
    bytes[8] = 0x0A;
    bytes[9] = 0x05;
    Located counted = locate(bytes, DCX_COUNT_PAGES);
    EXPECT_EQ(counted.page, 1);
    EXPECT_EQ(counted.start, 8u);
    EXPECT_EQ(counted.end, 10u);

    // Two pages right after their two slots, no terminating zero: page 1's
    // header (0A 05 01 08) would otherwise be a third page at 0x0801050A.
    Bytes compact = fixture::directory({12, 212});
    compact.resize(400, 0x33);
    // Gives both pages a header whose first four bytes would pass for a nonzero slot. Slot 2 would
    // take bytes 12 to 15, which are page 1's.
    for (size_t at : {size_t(12), size_t(212)}) {
        compact[at] = 0x0A;
        compact[at + 1] = 0x05;
        compact[at + 2] = 0x01;
        compact[at + 3] = 0x08;
    }
    Located pages = locate(compact, DCX_COUNT_PAGES);
    EXPECT_EQ(pages.page, 2);
    EXPECT_EQ(pages.start, 212u);
    EXPECT_EQ(pages.end, 400u);
    // Asking for page 3 falls back to page 2, so the header bytes are not taken for a slot when
    // resolving a number either.
    Located third = locate(compact, 3);
    EXPECT_EQ(third.page, 2);
    Located first = locate(compact, 1);
    EXPECT_EQ(first.start, 12u);
    EXPECT_EQ(first.end, 212u);
}

TEST_F(LocatePage, FullDirectoryNeverReadsTheLastSlot)
{
    std::vector<uint32_t> slots;
    // Offsets run from 4100 in steps of 10, so the last of the 1023 pages starts at 14320.
    for (uint32_t i = 0; i < DCX_MAX_PAGES; ++i)
        slots.push_back(DCX_DIRECTORY_SIZE + 10 * i);
    const uint32_t lastPage = slots.back();
    // Slot 1023 holds an offset that would end the last page early, and would
    // make a 1024th page, if it were read.
    slots.push_back(lastPage + 5);
    // The file ends at 14420. Were the extra slot of 14325 read, the last page would end there, 5
    // bytes after its start.
    Bytes bytes = container(slots, lastPage + 100);

    Located counted = locate(bytes, DCX_COUNT_PAGES);
    EXPECT_EQ(counted.page, 1023);
    EXPECT_EQ(counted.start, lastPage);
    EXPECT_EQ(counted.end, lastPage + 100);

    Located last = locate(bytes, 1023);
    EXPECT_EQ(last.page, 1023);
    EXPECT_EQ(last.end, lastPage + 100);

    Located first = locate(bytes, 1);
    EXPECT_EQ(first.start, 4100u);
    EXPECT_EQ(first.end, 4110u);
}

// The counts run from the reset in SetUp. The helper's own open and close are other kinds of call,
// so they do not disturb these figures.
TEST_F(LocatePage, EveryCallAllocatesOnceReadsOnceAndSeeksTwice)
{
    Bytes bytes = container({4100, 9000}, 12000);
    Located got = locate(bytes, 2);
    EXPECT_EQ(got.end, 12000u);
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_READ), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_SEEK), 2u);
}

// Opens the file itself because the position has to be asked before the handle is closed. Anyone
// reading a page after locating it must seek to its start first.
TEST_F(LocatePage, LeavesTheFileAtItsEnd)
{
    std::string name = fixture::memoryName("locate-end");
    fixture::putFile(name, container({4100, 9000}, 12000));
    int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    int32_t page = 1;
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(dcxLocatePage(handle, &page, &start, &end), SUCCESS);
    // Moving by 0 from the current position changes nothing and returns that position.
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), 12000);
    kernelClose(handle);
    rkMemoryFileRemove(name.c_str());
}

TEST_F(LocatePage, AllocationFailureLeavesOutputsAndFileUntouched)
{
    // Three of these numbers would be clamped, so finding them unchanged shows that the page is
    // not stored before the allocation has succeeded.
    for (int32_t pageIn : {0, -5, 2, 5000}) {
        SCOPED_TRACE(pageIn);
        // Clears the counts of the previous round, so that the first allocation of this one is the
        // one that fails.
        rkReset();
        rkFaultPlan(RK_CALL_ALLOC, 1, RK_FAULT_FAIL);
        Located got = locate(container({4100, 9000}, 12000), pageIn);
        EXPECT_EQ(rkFaultFired(), 1);
        EXPECT_EQ(got.rc, ERROR_NO_MEMORY);
        EXPECT_EQ(got.page, pageIn);
        EXPECT_EQ(got.start, UNTOUCHED);
        EXPECT_EQ(got.end, UNTOUCHED);
        // The buffer is allocated before the file is touched, so a failure leaves the handle's
        // position alone.
        EXPECT_EQ(rkCallCount(RK_CALL_READ), 0u);
        EXPECT_EQ(rkCallCount(RK_CALL_SEEK), 0u);
    }
}

// A failed read is not reported as an error: without a directory the file counts as plain, and the
// request for page 2 yields page 1 over all 12000 bytes.
TEST_F(LocatePage, FailedDirectoryReadMakesAPlainFile)
{
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_FAIL);
    Located got = locate(container({4100, 9000}, 12000), 2);
    EXPECT_EQ(rkFaultFired(), 1);
    EXPECT_EQ(got.rc, SUCCESS);
    EXPECT_EQ(got.page, 1);
    EXPECT_EQ(got.start, 0u);
    EXPECT_EQ(got.end, 12000u);
}

// Slot n lies at byte 4 + 4n, behind the magic: slot 0 in bytes 4 to 7 and slot 1023 in 4096 to
// 4099, the lowest byte first.
TEST(DirectorySlots, ReadAndWriteLittleEndian)
{
    Bytes directory(DCX_DIRECTORY_SIZE, 0);
    dcxSetSlot(directory.data(), 0, 0x11223344u);
    dcxSetSlot(directory.data(), 1023, 0xA1B2C3D4u);
    EXPECT_EQ(directory[4], 0x44);
    EXPECT_EQ(directory[7], 0x11);
    EXPECT_EQ(directory[4096], 0xD4);
    EXPECT_EQ(directory[4099], 0xA1);
    EXPECT_EQ(dcxSlot(directory.data(), 0), 0x11223344u);
    EXPECT_EQ(dcxSlot(directory.data(), 1023), 0xA1B2C3D4u);
    // The neighbour of slot 0 is still zero, so the write stayed within its four bytes.
    EXPECT_EQ(dcxSlot(directory.data(), 1), 0u);

    EXPECT_FALSE(dcxHasMagic(directory.data()));
    Bytes withMagic = fixture::directory({});
    EXPECT_TRUE(dcxHasMagic(withMagic.data()));
    // Changing the fourth byte alone is enough for the magic to be refused.
    withMagic[3] = 0x3B;
    EXPECT_FALSE(dcxHasMagic(withMagic.data()));
}

TEST(DirectorySlots, CountStopsAtFirstZeroAndAt1023)
{
    EXPECT_EQ(dcxCountPages(fixture::directory({}).data()), 0);
    // The 6000 behind the zero is not counted; a gap ends the list.
    EXPECT_EQ(dcxCountPages(fixture::directory({4100, 5000, 0, 6000}).data()), 2);
    // Every slot is nonzero here, so only the limit of 1023 can stop the count.
    std::vector<uint32_t> all(DCX_SLOT_COUNT, 7000);
    EXPECT_EQ(dcxCountPages(fixture::directory(all).data()), DCX_MAX_PAGES);
}

// A slot counts only while it lies wholly below every page listed before it
// beyond the slot itself; directories that end with a zero count as before.
TEST(DirectorySlots, CountEndsAtTheFirstPage)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> slots;
        int32_t count;
    };
    // Slot 2 takes bytes 12 to 15, so a page at 12 or 14 ends the count at 2, whichever earlier
    // slot lists it. An offset of 4 or 6 is not beyond the slots being counted and so does not
    // limit them.
    const Case cases[] = {
        {"compact, terminated", {16, 500, 0}, 2},
        {"compact, no terminator: slot 2 is page 1's", {12, 500, 777}, 2},
        {"the first page listed by a later slot", {500, 12, 777}, 2},
        {"a page inside slot 2's bytes", {14, 500, 777, 0}, 2},
        {"one slot, page right after it", {8, 777}, 1},
        {"an offset inside the directory bounds nothing", {4100, 4, 9000, 0}, 3},
        {"an offset in the slot itself", {6, 9000, 0}, 2},
        {"pages at 4100 and beyond", {4100, 4300, 4600, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dcxCountPages(fixture::directory(c.slots).data()), c.count);
    }
    // A full directory whose pages begin at 4100 keeps all 1023.
    std::vector<uint32_t> full(DCX_MAX_PAGES, DCX_DIRECTORY_SIZE);
    // The last counted slot, number 1022, takes bytes 4092 to 4095 and so lies below 4100. Equal
    // offsets are counted once per slot.
    EXPECT_EQ(dcxCountPages(fixture::directory(full).data()), DCX_MAX_PAGES);
}

}  // namespace
