// The file services, run over real files with the buffered I/O layer on
// and off, and over memory files: all three must behave alike.
#include <algorithm>
#include <cstdio>
#include <string>

#include "file_test_support.h"

namespace {

using namespace file_test;

// The store a test runs on: a real file with buffering on, a real file with buffering off, or a
// memory file.
enum class Store { REAL, REAL_PLAIN, MEMORY };

// Runs each test body once per store. The bodies take their file names from name() or existing(),
// so they need not know which store they are on.
class FilesTest : public KernelTest, public ::testing::WithParamInterface<Store> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // Buffering is off for REAL_PLAIN only; the memory store runs with the switch on.
        rkBufferedIo(GetParam() == Store::REAL_PLAIN ? 0 : 1);
    }
    void TearDown() override
    {
        // The switch outlives the test, so it goes back on here; otherwise whatever runs after a
        // REAL_PLAIN test would run unbuffered.
        rkBufferedIo(1);
        KernelTest::TearDown();
    }
    // Gives a name only and makes no file, which the tests of absent and newly created files rely
    // on.
    std::string name(const std::string& tag) const
    {
        return GetParam() == Store::MEMORY ? fixture::memoryName(tag) : fixture::scratchPath(tag);
    }
    std::string existing(const std::string& tag, const Bytes& bytes) const
    {
        std::string file = name(tag);
        fixture::putFile(file, bytes);
        return file;
    }
};

// Neither plain mode may leave a file behind after its failure, and a null name is refused with
// the same -1.
TEST_P(FilesTest, OpenWithoutCreateFailsOnAnAbsentFile)
{
    std::string file = name("absent");
    EXPECT_EQ(kernelOpen(file.c_str(), READ, PERMIT_READ), -1);
    EXPECT_EQ(kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE), -1);
    EXPECT_FALSE(fixture::fileExists(file));
    EXPECT_EQ(kernelOpen(nullptr, READ, PERMIT_READ), -1);
}

TEST_P(FilesTest, CreateMakesAnEmptyFileThatWritesFill)
{
    std::string file = name("create");
    int32_t handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(fixture::fileExists(file));
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), 0);
    EXPECT_EQ(kernelWrite(handle, "hello", 5), 5);
    // A write of no bytes succeeds with 0 and adds nothing, so the file ends as the five bytes of
    // "hello".
    EXPECT_EQ(kernelWrite(handle, "", 0), 0);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(fixture::getFile(file), bytesOf("hello"));
}

TEST_P(FilesTest, OpeningNeverTruncates)
{
    std::string file = existing("keep", bytesOf("abcdefgh"));
    // The create bit on a file that exists must open it as it stands. The braces give the last
    // mode the type of the others, since a loop over a braced list needs a single type.
    for (int32_t mode : {READ, READ_WRITE, CREATE_READ_WRITE, int32_t{KERNEL_OPEN_CREATE}}) {
        int32_t handle = kernelOpen(file.c_str(), mode, PERMIT_WRITE);
        ASSERT_GT(handle, 0) << mode;
        // A seek to the end returns the size, so 8 shows that nothing was cut off.
        EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), 8) << mode;
        EXPECT_EQ(kernelClose(handle), 0);
    }
    // A write at the start of an open file replaces bytes without shortening it.
    int32_t handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    EXPECT_EQ(kernelWrite(handle, "XY", 2), 2);
    kernelClose(handle);
    EXPECT_EQ(fixture::getFile(file), bytesOf("XYcdefgh"));
}

// The mode alone decides what the handle may do: without the read-write bits the write is refused,
// although the write permission was given for the new file.
TEST_P(FilesTest, ReadOnlyCreateMakesAFileThatCannotBeWritten)
{
    std::string file = name("readonly");
    int32_t handle = kernelOpen(file.c_str(), KERNEL_OPEN_CREATE, PERMIT_READ | PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kernelWrite(handle, "x", 1), -1);
    kernelClose(handle);
    EXPECT_TRUE(fixture::fileExists(file));
    EXPECT_TRUE(fixture::getFile(file).empty());
}

TEST_P(FilesTest, UnknownModeBitsAreRefused)
{
    // The file exists, so a refusal can only come from the mode. The last mode adds one unknown
    // bit to 0x102, which opens by itself, to show that a single stray bit is enough.
    std::string file = existing("mode", bytesOf("x"));
    for (int32_t mode : {1, 0x8, 0x200, 0x102 | 0x1000})
        EXPECT_EQ(kernelOpen(file.c_str(), mode, PERMIT_WRITE), -1) << mode;
}

// Of ten bytes the first read takes 4, the next asks for 100 and gets the 6 left, and from there
// reads return 0. A null buffer is accepted for a count of 0 but refused for 1, even at the end of
// the file, where nothing would be copied.
TEST_P(FilesTest, ReadsReturnWhatIsLeftThenZero)
{
    std::string file = existing("read", bytesOf("0123456789"));
    int32_t handle = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(readAll(handle, 4), bytesOf("0123"));
    EXPECT_EQ(readAll(handle, 100), bytesOf("456789"));
    EXPECT_EQ(kernelRead(handle, nullptr, 0), 0);
    uint8_t byte = 0;
    EXPECT_EQ(kernelRead(handle, &byte, 1), 0);
    EXPECT_EQ(kernelRead(handle, nullptr, 1), -1);
    EXPECT_EQ(kernelWrite(handle, "x", 1), -1) << "read-only handle";
    kernelClose(handle);
    EXPECT_EQ(fixture::getFile(file), bytesOf("0123456789"));
}

// One seek and its expected result, which is also the position it must leave behind unless it is
// refused.
struct SeekCase {
    int32_t offset;
    int32_t origin;
    int32_t result;  // -1: refused, the position stays at 4
};

// From position 4 of a 10-byte file.
constexpr SeekCase SEEK_CASES[] = {
    {0, KERNEL_SEEK_START, 0},
    {7, KERNEL_SEEK_START, 7},
    {10, KERNEL_SEEK_START, 10},
    {25, KERNEL_SEEK_START, 25},
    {2, KERNEL_SEEK_CURRENT, 6},
    {-4, KERNEL_SEEK_CURRENT, 0},
    {0, KERNEL_SEEK_CURRENT, 4},
    {0, KERNEL_SEEK_END, 10},
    {-3, KERNEL_SEEK_END, 7},
    {5, KERNEL_SEEK_END, 15},
    {-1, KERNEL_SEEK_START, -1},
    {-5, KERNEL_SEEK_CURRENT, -1},
    {-11, KERNEL_SEEK_END, -1},
    {INT32_MIN, KERNEL_SEEK_END, -1},
    {1, 3, -1},
    {0, -1, -1},
};

// Targets before the start are refused: -5 from position 4 and -11 from the end of 10 bytes would
// both land on -1. Targets past the end, such as 25, are accepted, and a read there gives nothing.
// Origins 3 and -1 are refused with harmless offsets, so only the origin can be the reason.
TEST_P(FilesTest, SeekOriginsAndRefusedTargets)
{
    std::string file = existing("seek", bytesOf("0123456789"));
    int32_t handle = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(handle, 0);
    for (const SeekCase& c : SEEK_CASES) {
        // The case before left the handle elsewhere, so each one starts by going back to 4.
        ASSERT_EQ(kernelSeek(handle, 4, KERNEL_SEEK_START), 4);
        EXPECT_EQ(kernelSeek(handle, c.offset, c.origin), c.result)
            << c.offset << " from " << c.origin;
        int32_t expected = c.result < 0 ? 4 : c.result;
        // The position is asked for again because the result of the seek alone would not show
        // whether a refused one had moved the handle.
        EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), expected)
            << c.offset << " from " << c.origin;
        // The digit at position n is '0' + n, so this read checks that the bytes follow the
        // reported position: after a seek to 7 it must give '7', and from 10 on nothing.
        Bytes next = readAll(handle, 1);
        if (expected < 10)
            EXPECT_EQ(next, Bytes{static_cast<uint8_t>('0' + expected)});
        else
            EXPECT_TRUE(next.empty());
    }
    kernelClose(handle);
}

// The two bytes end at offset 2 and the write goes to 5, so offsets 2, 3 and 4 must become zeros
// and the size 6.
TEST_P(FilesTest, WritesPastTheEndFillTheGapWithZeros)
{
    std::string file = existing("gap", bytesOf("ab"));
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kernelSeek(handle, 5, KERNEL_SEEK_START), 5);
    EXPECT_EQ(kernelWrite(handle, "Z", 1), 1);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), 6);
    kernelClose(handle);
    EXPECT_EQ(fixture::getFile(file), (Bytes{'a', 'b', 0, 0, 0, 'Z'}));
}

// The first handle reads to 2, writes over 2 and 3 and so stands at 4. The second, still at 1,
// must see the new bytes in "bXYef", and the first then reads only the "ef" left for it.
TEST_P(FilesTest, HandlesOnOneFileKeepTheirOwnPositions)
{
    std::string file = existing("twice", bytesOf("abcdef"));
    int32_t first = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    int32_t second = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(rkOpenHandles(), 2);
    EXPECT_EQ(readAll(first, 2), bytesOf("ab"));
    EXPECT_EQ(readAll(second, 1), bytesOf("a"));
    EXPECT_EQ(kernelWrite(first, "XY", 2), 2);  // at 2 and 3
    EXPECT_EQ(readAll(second, 5), bytesOf("bXYef"))
        << "writes through one handle show in the other";
    EXPECT_EQ(readAll(first, 5), bytesOf("ef"));
    kernelClose(first);
    kernelClose(second);
}

// Handles start at 1 and stay within 64 here. Closing the first while the second is open leaves a
// gap below it, and the next open must fill that gap.
TEST_P(FilesTest, HandlesAreSmallAndReusedAndBadOnesAreRefused)
{
    std::string file = existing("handles", bytesOf("x"));
    int32_t a = kernelOpen(file.c_str(), READ, PERMIT_READ);
    int32_t b = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LE(a, 64);
    EXPECT_LE(b, 64);
    EXPECT_EQ(kernelClose(a), 0);
    EXPECT_EQ(rkOpenHandles(), 1);
    int32_t c = kernelOpen(file.c_str(), READ, PERMIT_READ);
    EXPECT_EQ(c, a) << "the lowest free handle is taken again";
    kernelClose(b);
    kernelClose(c);
    uint8_t byte = 0;
    // Two closed handles, then 0, a negative number and one far above the range: each service must
    // answer -1 for each of them.
    for (int32_t bad : {a, b, 0, -1, 100000}) {
        EXPECT_EQ(kernelClose(bad), -1) << bad;
        EXPECT_EQ(kernelRead(bad, &byte, 1), -1) << bad;
        EXPECT_EQ(kernelWrite(bad, &byte, 1), -1) << bad;
        EXPECT_EQ(kernelSeek(bad, 0, KERNEL_SEEK_START), -1) << bad;
    }
}

// A file of a few hundred KiB whose every byte says where it is, so that
// reads far apart and across any buffer's end are told apart.
constexpr uint32_t LONG_FILE_BYTES = 300001;
// Can't be mistaken for a seek origin, as the services refuse -1 as one.
constexpr int32_t NO_SEEK = -1;

// One read, with a seek before it unless origin is NO_SEEK, in which case offset is not used.
struct MixStep {
    int32_t origin;  // NO_SEEK: the read follows the last step
    int32_t offset;
    uint32_t count;
};

// Small reads in a row, reads ending on and crossing 64 KiB boundaries,
// long reads from the middle of what the last one read, seeks back into
// and past what was read, and reads at and beyond the end.
constexpr MixStep MIX_STEPS[] = {
    {NO_SEEK, 0, 128},       {NO_SEEK, 0, 3968},      {NO_SEEK, 0, 4096},
    {NO_SEEK, 0, 57344},     {NO_SEEK, 0, 1},         {NO_SEEK, 0, 100},
    {NO_SEEK, 0, 65536},     {NO_SEEK, 0, 200000},    {KERNEL_SEEK_CURRENT, -10, 20},
    {KERNEL_SEEK_START, 131070, 4}, {KERNEL_SEEK_START, 70000, 3}, {KERNEL_SEEK_CURRENT, 5, 65530},
    {KERNEL_SEEK_CURRENT, -65536, 70000}, {KERNEL_SEEK_END, -5, 10}, {NO_SEEK, 0, 1},
    {KERNEL_SEEK_START, 400000, 4}, {KERNEL_SEEK_END, -65540, 70000}, {KERNEL_SEEK_START, 0, 300001},
    {KERNEL_SEEK_START, 299999, 1}, {NO_SEEK, 0, 4096},   {KERNEL_SEEK_START, 1, 0},
    {NO_SEEK, 0, 65535},     {NO_SEEK, 0, 2},
};

// Works out where a seek must land without asking the services, in 64 bits so the sum can't
// overflow. The step must have a real origin: NO_SEEK would be taken for a seek from the end.
int64_t mixTarget(const MixStep& step, int64_t position)
{
    if (step.origin == KERNEL_SEEK_START)
        return step.offset;
    if (step.origin == KERNEL_SEEK_CURRENT)
        return position + step.offset;
    // For the step {KERNEL_SEEK_END, -5, 10} this gives 300001 - 5 = 299996, so its read of 10 can
    // return only 5 bytes.
    return int64_t{LONG_FILE_BYTES} + step.offset;
}

// Keeps its own position beside the handle's and compares the two after each step. The first seven
// reads add up to 131173, so the eighth asks for 200000, gets the remaining 168828 and stops at
// 300001. The step after it goes back 10 from there and gets 10 of the 20 bytes it wants.
TEST_P(FilesTest, ReadAndSeekMixesReadTheBytesAtThePosition)
{
    const Bytes content = longFile(LONG_FILE_BYTES);
    std::string file = existing("mix", content);
    int32_t handle = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(handle, 0);
    rkLogEnable(1);
    int64_t position = 0;
    int step = 0;
    for (const MixStep& c : MIX_STEPS) {
        ++step;
        if (c.origin != NO_SEEK) {
            position = mixTarget(c, position);
            ASSERT_EQ(kernelSeek(handle, c.offset, c.origin), position) << "step " << step;
        }
        // Past the end nothing is left. Without the check the seek to 400000 would make this
        // negative, and the cast to size_t below would turn it into a huge size.
        const int64_t left = position < LONG_FILE_BYTES ? LONG_FILE_BYTES - position : 0;
        const auto expected = static_cast<size_t>(std::min<int64_t>(left, c.count));
        Bytes got = readAll(handle, c.count);
        RkCall call = {};
        // The newest entry is the read inside readAll. It has to be fetched before the seek at the
        // end of the loop, which logs an entry of its own.
        ASSERT_EQ(rkLogGet(rkLogSize() - 1, &call), 1);
        EXPECT_EQ(call.kind, RK_CALL_READ) << "step " << step;
        EXPECT_EQ(call.offset, position) << "step " << step << ": the read logs its start";
        EXPECT_EQ(call.result, static_cast<int64_t>(expected)) << "step " << step;
        ASSERT_EQ(got.size(), expected) << "step " << step;
        // Clamped because an iterator beyond the end of content is not valid even when there is
        // nothing to compare, as after the seek to 400000.
        const auto start = static_cast<size_t>(std::min<int64_t>(position, LONG_FILE_BYTES));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + start)) << "step " << step;
        position += static_cast<int64_t>(expected);
        // A read moves the handle by what it delivered, not by what it was asked for, so a read
        // beyond the end leaves it at 400000.
        EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), position) << "step " << step;
    }
    rkLogEnable(0);
    kernelClose(handle);
}

// A reader may hold bytes beyond those it has handed out, so each write here goes to a place the
// reader has yet to read, and the next read must show it. content gets the same changes as the
// file and serves as the expected bytes.
TEST_P(FilesTest, AWriteThroughAnotherHandleShowsInTheNextRead)
{
    Bytes content = longFile(200000);
    std::string file = existing("coherent", content);
    int32_t reader = kernelOpen(file.c_str(), READ, PERMIT_READ);
    int32_t writer = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(reader, 0);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(readAll(reader, 10), Bytes(content.begin(), content.begin() + 10));
    // One write lands just ahead of the reader, which stands at 10, and the other more than 64 KiB
    // further on.
    ASSERT_EQ(kernelSeek(writer, 20, KERNEL_SEEK_START), 20);
    EXPECT_EQ(kernelWrite(writer, "ABCD", 4), 4);
    ASSERT_EQ(kernelSeek(writer, 70000, KERNEL_SEEK_START), 70000);
    EXPECT_EQ(kernelWrite(writer, "EFGH", 4), 4);
    std::copy_n("ABCD", 4, content.begin() + 20);
    std::copy_n("EFGH", 4, content.begin() + 70000);
    // Covers offsets 10 to 29, so "ABCD" at 20 to 23 lies in the middle, with old bytes on both
    // sides.
    EXPECT_EQ(readAll(reader, 20), Bytes(content.begin() + 10, content.begin() + 30));
    // Starts two bytes before "EFGH" and ends two after it, which leaves the reader at 70006.
    ASSERT_EQ(kernelSeek(reader, 69998, KERNEL_SEEK_START), 69998);
    EXPECT_EQ(readAll(reader, 8), Bytes(content.begin() + 69998, content.begin() + 70006));
    // A write between two reads inside what the first one reached.
    ASSERT_EQ(kernelSeek(writer, 70010, KERNEL_SEEK_START), 70010);
    EXPECT_EQ(kernelWrite(writer, "IJ", 2), 2);
    std::copy_n("IJ", 2, content.begin() + 70010);
    // Goes on from 70006 to 70013 without a seek, so nothing but the write itself can make the
    // reader take in "IJ" at 70010.
    EXPECT_EQ(readAll(reader, 8), Bytes(content.begin() + 70006, content.begin() + 70014));
    // Read up to the end, then on after the file grew there.
    ASSERT_EQ(kernelSeek(reader, -5, KERNEL_SEEK_END), 199995);
    EXPECT_EQ(readAll(reader, 5), Bytes(content.end() - 5, content.end()));
    ASSERT_EQ(kernelSeek(writer, 0, KERNEL_SEEK_END), 200000);
    EXPECT_EQ(kernelWrite(writer, "tail", 4), 4);
    // The reader stood at the old end, 200000. Having met it must not stick: the next read asks
    // for 10 bytes and gets the 4 that were added.
    EXPECT_EQ(readAll(reader, 10), bytesOf("tail"));
    EXPECT_EQ(kernelSeek(reader, 0, KERNEL_SEEK_CURRENT), 200004);
    EXPECT_TRUE(readAll(reader, 1).empty());
    // Reads that met the end, short and long, then on after it grew again.
    EXPECT_EQ(kernelWrite(writer, "more", 4), 4);
    EXPECT_EQ(readAll(reader, 10), bytesOf("more"));
    const Bytes grown = longFile(70000);
    // The writer has not moved since its last write, so these bytes go straight after "more". The
    // reader asks for 10000 more than there are, to meet the end again within a long read.
    ASSERT_EQ(kernelWrite(writer, grown.data(), 70000), 70000);
    EXPECT_EQ(readAll(reader, 80000), grown);
    EXPECT_EQ(kernelWrite(writer, "last", 4), 4);
    EXPECT_EQ(readAll(reader, 80000), bytesOf("last"));
    kernelClose(writer);
    kernelClose(reader);
}

// Checks that faults count from the handle's own position, however far the store may have read
// ahead. The short read of 7 gives 3 bytes and moves from 2 to 5, and the failed one stays at 5.
TEST_P(FilesTest, FaultsOnReadsOfALongFileHalveOrFailAtThePosition)
{
    const Bytes content = longFile(LONG_FILE_BYTES);
    std::string file = existing("long-faults", content);
    int32_t handle = kernelOpen(file.c_str(), READ, PERMIT_READ);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(readAll(handle, 2), Bytes(content.begin(), content.begin() + 2));
    rkFaultClear();
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_SHORT);
    EXPECT_EQ(readAll(handle, 7), Bytes(content.begin() + 2, content.begin() + 5));
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), 5);
    rkFaultClear();
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_FAIL);
    uint8_t byte = 0;
    EXPECT_EQ(kernelRead(handle, &byte, 1), -1);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), 5);
    rkFaultClear();
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_SHORT);
    // Half of 150000 is 75000, so the read ends at 75005. The read after it is whole and must go
    // on from exactly there, with no byte skipped or repeated.
    EXPECT_EQ(readAll(handle, 150000), Bytes(content.begin() + 5, content.begin() + 75005));
    EXPECT_EQ(readAll(handle, 3), Bytes(content.begin() + 75005, content.begin() + 75008));
    kernelClose(handle);
}

// The lambda names each store in the test names. GoogleTest needs these to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Stores, FilesTest,
                         ::testing::Values(Store::REAL, Store::REAL_PLAIN, Store::MEMORY),
                         [](const ::testing::TestParamInfo<Store>& store) {
                             switch (store.param) {
                             case Store::REAL:
                                 return "Real";
                             case Store::REAL_PLAIN:
                                 return "RealUnbuffered";
                             // Stands for MEMORY; as the default it also makes the lambda return a
                             // name on each path.
                             default:
                                 return "Memory";
                             }
                         });

// ---- what only the memory store has ----

using MemoryFilesTest = KernelTest;

// Get copies no more than the capacity, 3 of the 5 bytes here, but returns the full size, so a
// call with a null buffer and capacity 0 asks for the size alone. An absent file gives -1 and an
// empty one 0.
TEST_F(MemoryFilesTest, SetGetAndRemove)
{
    std::string file = fixture::memoryName("api");
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), nullptr, 0), -1);
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), data, sizeof data), 1);
    uint8_t copy[3] = {};
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), copy, sizeof copy), 5)
        << "the size, whatever the capacity";
    EXPECT_EQ(Bytes(copy, copy + 3), (Bytes{1, 2, 3}));
    rkMemoryFileRemove(file.c_str());
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), nullptr, 0), -1);
    EXPECT_EQ(kernelOpen(file.c_str(), READ, PERMIT_READ), -1);
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), nullptr, 0), 1);
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), nullptr, 0), 0);
}

// Set reports a refusal with 0, Get with -1, the value it also gives for an absent file. Null data
// is refused only when the size is not 0; the test above makes an empty file with it.
TEST_F(MemoryFilesTest, NamesWithoutThePrefixAreRefused)
{
    const uint8_t data[] = {1};
    EXPECT_EQ(rkMemoryFileSet("plain-name", data, 1), 0);
    EXPECT_EQ(rkMemoryFileSet(nullptr, data, 1), 0);
    EXPECT_EQ(rkMemoryFileSet("mem:x", nullptr, 1), 0);
    EXPECT_EQ(rkMemoryFileGet("plain-name", nullptr, 0), -1);
}

// A handle keeps the contents it opened. After the name has been given new bytes and then removed,
// the handle still reads "old" and its write makes them 4 bytes long. Neither that write nor the
// close may bring the name back.
TEST_F(MemoryFilesTest, ReplacedOrRemovedContentsStayWithOpenHandles)
{
    std::string file = fixture::memoryName("replace");
    fixture::putFile(file, bytesOf("old"));
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    fixture::putFile(file, bytesOf("newer"));
    EXPECT_EQ(readAll(handle, 10), bytesOf("old"));
    rkMemoryFileRemove(file.c_str());
    EXPECT_EQ(kernelWrite(handle, "!", 1), 1);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), 4);
    kernelClose(handle);
    EXPECT_FALSE(fixture::fileExists(file));
}

TEST_F(MemoryFilesTest, AWriteBeyondTheSizeLimitFails)
{
    std::string file = fixture::memoryName("limit");
    fixture::putFile(file, {});
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    int32_t last = static_cast<int32_t>(RK_MEMORY_FILE_MAX_SIZE);
    // Seeking to the limit is allowed; it is the one byte written there that would make the file
    // larger than the limit.
    ASSERT_EQ(kernelSeek(handle, last, KERNEL_SEEK_START), last);
    EXPECT_EQ(kernelWrite(handle, "x", 1), -1);
    // The refused write must not have filled the gap before it: the file is still empty.
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), 0);
    kernelClose(handle);
}

// Reserving changes the room and not the size: a new file starts at 0 bytes, and a second
// reservation under an open handle keeps both its bytes and its position, so "de" follows "abc".
TEST_F(MemoryFilesTest, ReserveMakesRoomAndKeepsTheBytes)
{
    std::string file = fixture::memoryName("reserve");
    ASSERT_EQ(rkMemoryFileReserve(file.c_str(), 1000), 1);
    EXPECT_EQ(rkMemoryFileGet(file.c_str(), nullptr, 0), 0) << "created empty";
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kernelWrite(handle, "abc", 3), 3);
    ASSERT_EQ(rkMemoryFileReserve(file.c_str(), 5000), 1);
    EXPECT_EQ(kernelWrite(handle, "de", 2), 2);
    // The file is 5 bytes long, so the write at 7 must leave zeros at 5 and 6, although that room
    // was reserved long before.
    ASSERT_EQ(kernelSeek(handle, 7, KERNEL_SEEK_START), 7);
    EXPECT_EQ(kernelWrite(handle, "f", 1), 1);
    ASSERT_EQ(kernelSeek(handle, 1, KERNEL_SEEK_START), 1);
    EXPECT_EQ(kernelWrite(handle, "B", 1), 1);
    kernelClose(handle);
    EXPECT_EQ(fixture::getFile(file), (Bytes{'a', 'B', 'c', 'd', 'e', 0, 0, 'f'}));
    EXPECT_EQ(rkMemoryFileReserve("plain-name", 10), 0);
    EXPECT_EQ(rkMemoryFileReserve(nullptr, 10), 0);
    // One byte over the limit is refused and the 8 bytes stay. The addition is done in size_t so
    // that it can't wrap in a narrower type.
    EXPECT_EQ(rkMemoryFileReserve(file.c_str(), size_t{RK_MEMORY_FILE_MAX_SIZE} + 1), 0);
    EXPECT_EQ(fixture::getFile(file).size(), 8u);
}

TEST_F(MemoryFilesTest, ALargeReservationHoldsWhatIsWrittenInRows)
{
    std::string file = fixture::memoryName("reserve-large");
    // 9 MiB is 9437184 bytes, more than the 1000 rows of 7777 need, 7777000, so the writes stay
    // within the reservation.
    ASSERT_EQ(rkMemoryFileReserve(file.c_str(), size_t{9} << 20), 1);
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    Bytes expected;
    Bytes row(7777);
    for (int y = 0; y < 1000; ++y) {
        // Each row starts 3 higher than the one before, so a row lost, doubled or written in its
        // neighbour's place shows in the comparison.
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<uint8_t>(x + 3 * y);
        ASSERT_EQ(kernelWrite(handle, row.data(), static_cast<uint32_t>(row.size())), 7777);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    kernelClose(handle);
    EXPECT_EQ(fixture::getFile(file), expected);
}

TEST_F(MemoryFilesTest, SaveWritesTheBytesToTheStartOfARealFile)
{
    std::string file = fixture::memoryName("save");
    // The pattern changes its phase every 4096 bytes, so neighbouring blocks of that size differ
    // and a swapped pair would be found.
    Bytes bytes(3u << 20, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), bytes.data(), bytes.size()), 1);
    std::string created = fixture::scratchPath("memory-save-new");
    // Nothing may be left at this path, as the save has to create the file itself.
    std::remove(created.c_str());
    EXPECT_EQ(rkMemoryFileSave(file.c_str(), created.c_str()), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(fixture::readRealFile(created), bytes);
    std::string longer = fixture::scratchPath("memory-save-longer");
    // The target is longer than what is saved: 3 bytes replace the first 3 of 10 and the seven
    // 0xEE after them must stay, since a save doesn't shorten the file.
    fixture::writeRealFile(longer, Bytes(10, 0xEE));
    const uint8_t shortBytes[] = {1, 2, 3};
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), shortBytes, sizeof shortBytes), 1);
    EXPECT_EQ(rkMemoryFileSave(file.c_str(), longer.c_str()), 3);
    EXPECT_EQ(fixture::readRealFile(longer),
              (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // A missing memory file, a folder that doesn't exist and a null name each give -1. The handle
    // count then shows that neither the saves nor these failures left a handle open.
    EXPECT_EQ(rkMemoryFileSave(fixture::memoryName("absent").c_str(), created.c_str()), -1);
    EXPECT_EQ(rkMemoryFileSave(file.c_str(), (created + "-missing-folder/x").c_str()), -1);
    EXPECT_EQ(rkMemoryFileSave(nullptr, created.c_str()), -1);
    EXPECT_EQ(rkOpenHandles(), 0);
    std::remove(created.c_str());
    std::remove(longer.c_str());
}

// The handle has read offsets 0 and 1 before the save replaces 0 to 9. Its next read covers 2 to
// 11 and must give the eight new bytes up to 9, then two old ones; bytes kept from the first read
// would show as 'a'.
TEST_F(MemoryFilesTest, ASaveShowsInAHandleReadingTheRealFile)
{
    std::string path = fixture::scratchPath("memory-save-read");
    fixture::writeRealFile(path, Bytes(100, 'a'));
    int32_t handle = kernelOpen(path.c_str(), READ, PERMIT_READ);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(readAll(handle, 2), bytesOf("aa"));
    std::string file = fixture::memoryName("save-read");
    ASSERT_EQ(rkMemoryFileSet(file.c_str(), "bbbbbbbbbb", 10), 1);
    EXPECT_EQ(rkMemoryFileSave(file.c_str(), path.c_str()), 10);
    EXPECT_EQ(readAll(handle, 10), bytesOf("bbbbbbbbaa"));
    kernelClose(handle);
    std::remove(path.c_str());
}

// A file made with only the write permission can still be read back, as
// on the runtime whose permission bits these are.
using RealFilesTest = KernelTest;

TEST_F(RealFilesTest, CreatedWithWritePermissionIsReadable)
{
    std::string file = fixture::scratchPath("permission");
    int32_t handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kernelWrite(handle, "ok", 2), 2);
    kernelClose(handle);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("ok"));
    // Opening again for reading and writing shows that the file's own permissions allow both, not
    // just the handle that created it.
    handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    EXPECT_GT(handle, 0);
    kernelClose(handle);
}

}  // namespace
