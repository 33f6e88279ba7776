// Filter loading and the probe hook. The probe is driven by a stand-in
// fltInfo set with rkSetProbeFilter: it records what it was handed and
// reads through the ordinary services.
#include <cstring>
#include <string>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

// Drives the kernel's file probe with a fake filter callback and checks what passes between them,
// then checks that loading a filter library fails cleanly. A probe opens the named file, hands its
// handle and the caller's record to the callback, and gives back the callback's result. The
// callback notes what it was given in one global, which the test body reads after the call and can
// also set beforehand to choose the result. The fixture clears that global and installs the
// callback before each probe test. The load tests use the plain kernel fixture and install
// nothing.
struct ProbeSeen {
    int32_t calls = 0;
    int32_t handle = 0;
    FileInfoRecord* info = nullptr;
    int32_t pageNumber = 0;
    Bytes firstBytes;
    int32_t result = SUCCESS;
};

ProbeSeen seen;

int32_t KERNEL_CALL standInInfo(FilterInfoRequest* request)
{
    // Counted before anything else, so a count of zero proves that the probe gave up without
    // reaching the filter.
    ++seen.calls;
    seen.handle = request->fileHandle;
    seen.info = request->info;
    seen.pageNumber = request->pageOptions->pageNumber;
    uint8_t bytes[4] = {};
    int32_t got = kernelRead(request->fileHandle, bytes, sizeof bytes);
    // A failed read gives a negative count, which would put the end of the range before its start,
    // so it is taken as zero and leaves firstBytes empty.
    seen.firstBytes.assign(bytes, bytes + (got > 0 ? got : 0));
    request->info->format = 1;
    request->info->totalPages = 3;
    return seen.result;
}

class ProbeTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // The global outlives each test, so counts and a result set by an earlier one would
        // otherwise carry over.
        seen = ProbeSeen{};
        RkFilter filter{};
        filter.fltInfo = standInInfo;
        rkSetProbeFilter(&filter);
    }
    void TearDown() override
    {
        // The base class then checks that no handle is left open, so each probe must have closed
        // the file it opened.
        rkSetProbeFilter(nullptr);
        KernelTest::TearDown();
    }
};

TEST_F(ProbeTest, AsksTheProbeFilterAboutPageOneOfTheOpenFile)
{
    std::string name = fixture::memoryName("probe");
    fixture::putFile(name, {0x0A, 5, 1, 8, 9});
    FileInfoRecord info{};
    info.structSize = FILE_INFO_RECORD_SIZE;
    // Starts at a value other than the 3 the filter writes, so the later check shows that the
    // filter's change reached the caller's record.
    info.totalPages = 1;
    rkLogEnable(1);
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), SUCCESS);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_GT(seen.handle, 0);
    EXPECT_EQ(seen.info, &info);
    EXPECT_EQ(seen.pageNumber, 1);
    // The file has five bytes and the filter asks for four: it gets them from offset 0, and the
    // final 9 stays unread.
    EXPECT_EQ(seen.firstBytes, (Bytes{0x0A, 5, 1, 8}));
    EXPECT_EQ(info.format, 1);
    EXPECT_EQ(info.totalPages, 3);
    // The kernel's own open and close are neither counted nor logged; the
    // filter's read is, and the probe logs itself with the handle it opened.
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u);
    EXPECT_EQ(rkCallCount(RK_CALL_CLOSE), 0u);
    EXPECT_EQ(rkCallCount(RK_CALL_READ), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_PROBE), 1u);
    // The read comes first because it happens inside the filter, while the probe's entry carries
    // the result and so follows the filter's return.
    ASSERT_EQ(rkLogSize(), 2u);
    RkCall read{}, probe{};
    rkLogGet(0, &read);
    rkLogGet(1, &probe);
    EXPECT_EQ(read.kind, RK_CALL_READ);
    EXPECT_EQ(read.handle, seen.handle);
    EXPECT_EQ(probe.kind, RK_CALL_PROBE);
    EXPECT_EQ(probe.handle, seen.handle);
    EXPECT_EQ(probe.result, SUCCESS);
}

TEST_F(ProbeTest, TheFiltersResultComesBackUnchanged)
{
    std::string name = fixture::memoryName("probe-result");
    fixture::putFile(name, {1, 2, 3, 4});
    FileInfoRecord info{};
    // The cast gives the list a single element type. A positive 7 and a negative -100 show that
    // results are not reduced to success or failure.
    for (int32_t result : {int32_t{ERROR_FORMAT}, 0, -100, 7}) {
        seen.result = result;
        EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), result);
    }
}

TEST_F(ProbeTest, TheKernelsOwnOpenIsNotFaultedButTheFiltersCallsAre)
{
    std::string name = fixture::memoryName("probe-fault");
    fixture::putFile(name, {1, 2, 3, 4});
    FileInfoRecord info{};
    rkFaultPlan(RK_CALL_OPEN, 1, RK_FAULT_FAIL);
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), SUCCESS);
    EXPECT_EQ(rkFaultFired(), 0);
    rkFaultClear();
    rkFaultPlan(RK_CALL_READ, 1, RK_FAULT_FAIL);
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), SUCCESS);
    EXPECT_EQ(rkFaultFired(), 1);
    EXPECT_TRUE(seen.firstBytes.empty());
}

TEST_F(ProbeTest, AFileThatCannotBeOpenedLeavesTheRecordUntouched)
{
    FileInfoRecord info{};
    // A nonzero fill makes any write to the record show up in the comparison, including one that
    // clears a field.
    std::memset(&info, 0x5C, sizeof info);
    FileInfoRecord before = info;
    for (std::string name :
         {fixture::memoryName("probe-absent"), fixture::scratchPath("probe-absent")})
        EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), ERROR_OPEN)
            << name;
    EXPECT_EQ(rkProbeFileInfo(nullptr, &info, FILE_INFO_RECORD_SIZE, 0, 0), ERROR_OPEN);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(ProbeTest, RefusesAMissingOrSmallRecordAndAMissingFilter)
{
    std::string name = fixture::memoryName("probe-args");
    fixture::putFile(name, {1});
    FileInfoRecord info{};
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), nullptr, FILE_INFO_RECORD_SIZE, 0, 0),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, 100, 0, 0), ERROR_INVALID_ARGUMENT);
    // Removed only after the argument checks, so those refusals are seen with a filter in place.
    rkSetProbeFilter(nullptr);
    EXPECT_EQ(rkProbeFileInfo(name.c_str(), &info, FILE_INFO_RECORD_SIZE, 0, 0), ERROR_FORMAT);
    EXPECT_EQ(seen.calls, 0);
}

using FilterLoadTest = KernelTest;

TEST_F(FilterLoadTest, AMissingLibraryIsNotLoaded)
{
    RkFilter filter{};
    filter.fltInfo = standInInfo;  // cleared by the failed load
    std::string path = fixture::scratchPath("no-such-filter");
    EXPECT_EQ(rkFilterLoad(path.c_str(), &filter), 0);
    EXPECT_EQ(filter.library, nullptr);
    EXPECT_EQ(filter.fltInfo, nullptr);
    EXPECT_EQ(filter.fltLoad, nullptr);
    EXPECT_EQ(filter.fltSave, nullptr);
    EXPECT_EQ(filter.fltDeletePage, nullptr);
    EXPECT_EQ(filter.dllMain, nullptr);
    EXPECT_EQ(rkFilterLoad(nullptr, &filter), 0);
    EXPECT_EQ(rkFilterLoad(path.c_str(), nullptr), 0);
    rkFilterUnload(&filter);  // nothing loaded: nothing happens
    rkFilterUnload(nullptr);
}

// Here the path exists, so the load has to fail on the contents rather than on a missing file.
TEST_F(FilterLoadTest, AFileThatIsNoLibraryIsNotLoaded)
{
    std::string path = fixture::scratchPath("not-a-library");
    fixture::writeRealFile(path, {'n', 'o', 't', ' ', 'c', 'o', 'd', 'e'});
    RkFilter filter{};
    EXPECT_EQ(rkFilterLoad(path.c_str(), &filter), 0);
    EXPECT_EQ(filter.library, nullptr);
}

}  // namespace
