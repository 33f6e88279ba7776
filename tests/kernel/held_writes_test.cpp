// The buffered I/O layer's held writes: what every call sees while writes
// are held and written behind, how a write that cannot go into the file
// is reported with the layer on, and that with it off the failing write
// reports it itself.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <dirent.h>
#endif

#include "file_test_support.h"

namespace {

using namespace file_test;

class HeldWritesTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        rkHoldWrites(1);
    }
    void TearDown() override
    {
        rkBufferedIo(1);
        rkHoldWrites(0);
        KernelTest::TearDown();
    }
    static std::string existing(const std::string& tag, const Bytes& bytes)
    {
        std::string file = fixture::scratchPath(tag);
        fixture::writeRealFile(file, bytes);
        return file;
    }
};

// Rows of every size up to 40 KiB, some writes far larger, a size query
// and a header rewritten at the start between them, and another handle
// reading what is written so far: every call sees the file as if each
// write had gone straight in, with the log on (which has the positions it
// would have) and off (full rooms written behind while the next fills).
TEST_F(HeldWritesTest, EveryCallSeesTheWritesBeforeIt)
{
    std::string file = fixture::scratchPath("held");
    for (bool logged : {true, false}) {
        std::remove(file.c_str());
        int32_t writer = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
        int32_t reader = kernelOpen(file.c_str(), READ, PERMIT_READ);
        ASSERT_GT(writer, 0);
        ASSERT_GT(reader, 0);
        rkLogEnable(logged ? 1 : 0);
        Bytes expected;
        int32_t readSoFar = 0;
        const Bytes big = longFile(300000);
        for (uint32_t row = 0; row < 1000; ++row) {
            Bytes bytes(row % 3 == 0 ? 41 * row : 1 + row % 5, static_cast<uint8_t>(row));
            if (row == 150 || row == 333)
                bytes = big;
            ASSERT_EQ(kernelWrite(writer, bytes.data(), static_cast<uint32_t>(bytes.size())),
                      static_cast<int32_t>(bytes.size()));
            RkCall call = {};
            if (logged) {
                ASSERT_EQ(rkLogGet(rkLogSize() - 1, &call), 1);
                EXPECT_EQ(call.offset, static_cast<int64_t>(expected.size())) << "row " << row;
            }
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            if (row % 97 == 96) {
                const auto size = static_cast<int32_t>(expected.size());
                EXPECT_EQ(readAll(reader, static_cast<uint32_t>(size - readSoFar) + 10),
                          Bytes(expected.begin() + readSoFar, expected.end()))
                    << "row " << row;
                readSoFar = size;
                EXPECT_EQ(kernelSeek(writer, 0, KERNEL_SEEK_END), size) << "row " << row;
                EXPECT_EQ(kernelSeek(writer, 2, KERNEL_SEEK_START), 2);
                EXPECT_EQ(kernelWrite(writer, "HDR", 3), 3);
                std::copy_n("HDR", 3, expected.begin() + 2);
                EXPECT_EQ(kernelSeek(writer, 0, KERNEL_SEEK_END), size);
            }
        }
        rkLogEnable(0);
        EXPECT_EQ(kernelClose(reader), 0);
        EXPECT_EQ(kernelClose(writer), 0);
        EXPECT_EQ(fixture::readRealFile(file), expected) << logged;
    }
    std::remove(file.c_str());
}

TEST_F(HeldWritesTest, WritesThroughTwoHandlesLandInTheirOrder)
{
    std::string file = existing("held-two", bytesOf("........"));
    int32_t first = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    int32_t second = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(kernelWrite(first, "AAAA", 4), 4);
    EXPECT_EQ(kernelSeek(second, 1, KERNEL_SEEK_START), 1);
    EXPECT_EQ(kernelWrite(second, "BB", 2), 2);
    EXPECT_EQ(kernelWrite(first, "C", 1), 1);
    EXPECT_EQ(kernelWrite(second, "D", 1), 1);
    EXPECT_EQ(kernelWrite(first, "E", 1), 1);
    EXPECT_EQ(kernelClose(first), 0);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("ABBDCE.."));
    EXPECT_EQ(kernelClose(second), 0);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("ABBDCE.."));
}

TEST_F(HeldWritesTest, PlannedFaultsShortenOrFailTheWriteAsked)
{
    std::string file = existing("held-faults", bytesOf("0123456789"));
    int32_t handle = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(kernelWrite(handle, "ab", 2), 2);
    rkFaultClear();
    rkFaultPlan(RK_CALL_WRITE, 1, RK_FAULT_SHORT);
    EXPECT_EQ(kernelWrite(handle, "cdefg", 5), 2);
    rkFaultClear();
    rkFaultPlan(RK_CALL_WRITE, 1, RK_FAULT_FAIL);
    EXPECT_EQ(kernelWrite(handle, "xyz", 3), -1);
    EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), 4);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("abcd456789"));
}

// Whether a handle holds writes is fixed when it is opened.
TEST_F(HeldWritesTest, HandlesKeepWhatTheyWereOpenedWith)
{
    std::string file = existing("held-modes", bytesOf("...."));
    rkHoldWrites(0);
    int32_t plain = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    rkHoldWrites(1);
    int32_t holding = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(plain, 0);
    ASSERT_GT(holding, 0);
    EXPECT_EQ(kernelWrite(plain, "P", 1), 1);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("P..."));
    ASSERT_EQ(kernelSeek(holding, 3, KERNEL_SEEK_START), 3);
    EXPECT_EQ(kernelWrite(holding, "H", 1), 1);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("P...")) << "held until the next call";
    EXPECT_EQ(kernelClose(plain), 0);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("P..H"));
    EXPECT_EQ(kernelClose(holding), 0);
}

#ifdef __linux__
// The threads of this process now.
int threadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

// The thread count once it has come down to expected: a joined thread can
// still be listed for a moment after the join returns, until the system
// has finished taking it down. Gives up after a second.
int threadCountSettledAt(int expected)
{
    int count = threadCount();
    for (int tries = 0; count != expected && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

// The writer thread starts with the second full room of a handle (the
// first goes in at once) and ends when the last handle that wrote a room
// behind it is closed, a handle that never did keeping none alive.
TEST_F(HeldWritesTest, TheWriterThreadLivesOnlyWhileAHandleWritesBehind)
{
    const std::string first = fixture::scratchPath("behind-first");
    const std::string second = fixture::scratchPath("behind-second");
    std::remove(first.c_str());
    std::remove(second.c_str());
    const int before = threadCount();
    ASSERT_GT(before, 0);
    int32_t filling = kernelOpen(first.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    int32_t small = kernelOpen(second.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
    ASSERT_GT(filling, 0);
    ASSERT_GT(small, 0);
    const Bytes row(1000, 'w');
    for (int i = 0; i < 2096; ++i)
        ASSERT_EQ(kernelWrite(filling, row.data(), 1000), 1000);
    EXPECT_EQ(threadCount(), before) << "one room in, the second not yet full";
    ASSERT_EQ(kernelWrite(filling, row.data(), 1000), 1000);
    EXPECT_EQ(threadCount(), before + 1);
    ASSERT_EQ(kernelWrite(small, row.data(), 1000), 1000);
    EXPECT_EQ(kernelClose(small), 0);
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_EQ(kernelClose(filling), 0);
    EXPECT_EQ(threadCountSettledAt(before), before);
    EXPECT_EQ(fixture::readRealFile(first), Bytes(2097000, 'w'));
    EXPECT_EQ(fixture::readRealFile(second), row);
    std::remove(first.c_str());
    std::remove(second.c_str());
}
#endif

#ifndef _WIN32
// A file size limit makes the held bytes fail when they go into the file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_ = {};
    void (*previous_)(int) = nullptr;
};

// Rows of 1000 bytes, 1048 to a room. Held bytes the close writes out fail
// the close; the first room, written at once, fails the write that fills
// it; a later room, written behind the writes, fails the write that fills
// the next room, or the close when no write does. Either way the failure
// is counted once and nothing is written after it.
TEST_F(HeldWritesTest, HeldBytesThatCannotGoInFailTheCallAndAreCounted)
{
    struct Case {
        uint32_t limit;
        uint32_t rows;
        int32_t failedAt;  // the write that fails, -1 for none
        int32_t closed;
    };
    constexpr Case cases[] = {
        {100000, 150, -1, -1},     // all held until the close
        {100000, 1100, 1048, 0},   // the first room fails going in
        {1500000, 2500, -1, -1},   // the second room fails behind the writes
        {1500000, 3200, 3144, 0},  // ... and the write that fills the third is told
    };
    std::string file = fixture::scratchPath("held-limit");
    const Bytes row(1000, 'r');
    for (const Case& test : cases) {
        std::remove(file.c_str());
        const uint32_t failuresBefore = rkHeldWriteFailures();
        int32_t handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
        ASSERT_GT(handle, 0);
        int32_t failedAt = -1;
        {
            FileSizeLimit limit(test.limit);
            for (uint32_t i = 0; i < test.rows && failedAt < 0; ++i)
                if (kernelWrite(handle, row.data(), 1000) != 1000)
                    failedAt = static_cast<int32_t>(i);
            EXPECT_EQ(kernelClose(handle), test.closed) << test.rows;
        }
        EXPECT_EQ(failedAt, test.failedAt) << test.rows;
        EXPECT_EQ(rkHeldWriteFailures(), failuresBefore + 1) << test.rows;
        EXPECT_EQ(fixture::readRealFile(file), Bytes(test.limit, 'r')) << test.rows;
    }
    std::remove(file.c_str());
}

// The same rows into a file that cannot grow past a limit, with the layer
// off and on. Off, the write that meets the limit reports it itself (-1,
// or the bytes it got in when the limit falls inside it), the calls after
// it succeed, nothing is counted, and the file holds exactly the bytes the
// writes before it reported. On, the failure is never lost: a write or, at
// the latest, the close reports it, and it is counted once.
TEST_F(HeldWritesTest, AWriteThatCannotGoInIsReportedByTheWriteWithTheLayerOff)
{
    struct Case {
        bool layer;
        uint32_t limit;
        uint32_t rows;
        int32_t failedAt;  // the write that reports the failure, -1 for none
        int32_t failedWith;
        int32_t closed;
    };
    constexpr Case cases[] = {
        {false, 5000, 10, 5, -1, 0},
        {false, 5500, 10, 5, 500, 0},
        {false, 100000, 150, 100, -1, 0},
        {false, 1500000, 2500, 1500, -1, 0},
        {true, 5000, 10, -1, 0, -1},  // held until the close
        {true, 5500, 10, -1, 0, -1},
        {true, 1500000, 2500, -1, 0, -1},    // the second room fails behind the writes
        {true, 1500000, 3200, 3144, -1, 0},  // ... and the write that fills the third is told
    };
    std::string file = fixture::scratchPath("plain-limit");
    const Bytes row(1000, 'p');
    for (const Case& test : cases) {
        std::remove(file.c_str());
        rkBufferedIo(test.layer ? 1 : 0);
        const uint32_t failuresBefore = rkHeldWriteFailures();
        int32_t handle = kernelOpen(file.c_str(), CREATE_READ_WRITE, PERMIT_WRITE);
        ASSERT_GT(handle, 0);
        int32_t failedAt = -1;
        int32_t failedWith = 0;
        int64_t reported = 0;
        int32_t closed = 0;
        {
            FileSizeLimit limit(test.limit);
            for (uint32_t i = 0; i < test.rows && failedAt < 0; ++i) {
                const int32_t put = kernelWrite(handle, row.data(), 1000);
                reported += put > 0 ? put : 0;
                if (put != 1000) {
                    failedAt = static_cast<int32_t>(i);
                    failedWith = put;
                }
            }
            if (!test.layer) {
                // The handle carries on from the bytes the file took.
                EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_CURRENT), test.limit) << test.rows;
                EXPECT_EQ(kernelSeek(handle, 0, KERNEL_SEEK_END), test.limit) << test.rows;
            }
            closed = kernelClose(handle);
        }
        const std::string label = std::string(test.layer ? "on, " : "off, ") +
                                  std::to_string(test.limit) + " bytes";
        EXPECT_EQ(failedAt, test.failedAt) << label;
        EXPECT_EQ(failedWith, test.failedWith) << label;
        EXPECT_EQ(closed, test.closed) << label;
        EXPECT_TRUE(failedAt >= 0 || closed == -1) << label << ": the failure was lost";
        EXPECT_EQ(rkHeldWriteFailures(), failuresBefore + (test.layer ? 1 : 0)) << label;
        const Bytes written = fixture::readRealFile(file);
        EXPECT_EQ(written, Bytes(test.limit, 'p')) << label;
        if (!test.layer) {
            EXPECT_EQ(reported, static_cast<int64_t>(written.size())) << label;
        }
    }
    std::remove(file.c_str());
}
#endif

// Whether a handle goes through the layer is fixed when it is opened: one
// opened with the layer off writes straight in though writes are held, one
// opened with it on holds its write until the next call, whatever the
// switch says by then.
TEST_F(HeldWritesTest, HandlesOpenedWithTheLayerOffWriteStraightIn)
{
    std::string file = existing("plain-modes", bytesOf("...."));
    rkBufferedIo(0);
    int32_t plain = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    rkBufferedIo(1);
    int32_t holding = kernelOpen(file.c_str(), READ_WRITE, PERMIT_WRITE);
    rkBufferedIo(0);
    ASSERT_GT(plain, 0);
    ASSERT_GT(holding, 0);
    ASSERT_EQ(kernelSeek(holding, 3, KERNEL_SEEK_START), 3);
    EXPECT_EQ(kernelWrite(holding, "H", 1), 1);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("....")) << "held until the next call";
    EXPECT_EQ(kernelWrite(plain, "P", 1), 1);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("P..H"));
    EXPECT_EQ(kernelWrite(plain, "Q", 1), 1);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("PQ.H")) << "written by the call itself";
    EXPECT_EQ(kernelClose(plain), 0);
    EXPECT_EQ(kernelClose(holding), 0);
    EXPECT_EQ(fixture::readRealFile(file), bytesOf("PQ.H"));
    std::remove(file.c_str());
}

}  // namespace
