// fltLoad's refusals and failures, in the order they are tested, with what
// each releases: buffers freed, the file closed, the bitmap released only
// when the load itself failed after changing it.
#include "load_support.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;
using namespace loadtest;

// A 4 x 3 page of one plane of 8 bits with a trailer.
Bytes eightBitPage()
{
    // The arguments are width, height, bits and planes. With 8 bits in one plane, 4 pixels take 4
    // bytes, and the colours come from the trailer, so a load of this page also has to find the
    // trailer.
    HeaderFields fields = fixture::headerFor(4, 3, 8, 1);
    return fixture::page(fields, {Bytes{1, 2, 3, 4}, Bytes{5, 6, 7, 8}, Bytes{9, 9, 9, 9}},
                         fixture::trailer(3));
}

// A 16 x 3 page of four planes of one bit.
Bytes fourPlanePage()
{
    HeaderFields fields = fixture::headerFor(16, 3, 1, 4);
    // Three rows of four planes make 12 plane lines, and 16 pixels of one bit take 2 bytes in
    // each. Line i is plane i % 4 of row i / 4.
    std::vector<Bytes> lines;
    // The first byte runs from 0 to 187, the second from 0xF0 to 0xFB. The second has both top
    // bits set, as a run count has, so the coder has to write it as a run.
    for (int i = 0; i < 12; ++i)
        lines.push_back(Bytes{static_cast<uint8_t>(i * 17), static_cast<uint8_t>(0xF0 ^ i)});
    return fixture::page(fields, lines);
}

// The call log: kinds in order.
std::vector<int32_t> loggedKinds()
{
    // Reads whatever the log holds, so a caller must enable and clear the log just before the load
    // it wants to examine.
    std::vector<int32_t> kinds;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call;
        rkLogGet(i, &call);
        kinds.push_back(call.kind);
    }
    return kinds;
}

// The directory's work area is freed as soon as the page is found; the
// buffers are freed in the reverse order of their allocation, input buffer
// first, all before the file is closed.
void expectFreesInReleaseOrder()
{
    // Allocations A, B, C, D must be freed as A, D, C, B. The first logged allocation is taken for
    // the directory's work area, so the log has to begin with the load's own calls.
    std::vector<int64_t> allocated;
    std::vector<int64_t> freed;
    bool closed = false;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call;
        rkLogGet(i, &call);
        // A failed allocation is logged with result 0. It gave no block, so no free is expected
        // for it.
        if (call.kind == RK_CALL_ALLOC && call.result != 0)
            allocated.push_back(call.result);
        if (call.kind == RK_CALL_FREE) {
            EXPECT_FALSE(closed) << "a free after the close";
            // The log keeps an allocated block in result but a freed one in offset; the two lists
            // are comparable only when each is read from its own field.
            freed.push_back(call.offset);
        }
        // Updated after the check for a free and never set back, so a free at any later place in
        // the log is reported.
        closed = closed || call.kind == RK_CALL_CLOSE;
    }
    std::vector<int64_t> expected;
    // Stopping at rend() - 1 leaves out allocated[0], which is already in the list; with a single
    // allocation the inserted range is empty. With none, as when the page search gets no memory,
    // neither expression would be valid and no free is expected.
    if (!allocated.empty()) {
        expected.push_back(allocated[0]);
        expected.insert(expected.end(), allocated.rbegin(), allocated.rend() - 1);
    }
    EXPECT_EQ(freed, expected);
}

TEST_F(LoadTest, NullRequestMakesNoKernelCall)
{
    // Cleared directly before the call, so that a log size of 0 speaks for this call alone.
    rkLogEnable(1);
    rkLogClear();
    EXPECT_EQ(fixture::module().fltLoad(nullptr), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkLogSize(), 0u);
}

TEST_F(LoadTest, UnsupportedDepthIsRefusedBeforeTheFileName)
{
    MemoryFile file(eightBitPage());
    // None of these is among the accepted depths 1, 2, 4, 8, 16, 24 and 32. The list has zero, a
    // negative value and neighbours of valid ones such as 7 and 3.
    for (int32_t depth : {3, 0, 48, -8, 7, 12, 64}) {
        SCOPED_TRACE(depth);
        BitmapDescriptor bitmap{};
        bitmap.bitsPerPixel = depth;
        bitmap.height = 3;
        rkReset();
        LoadCall call = loadCall(file.name.c_str(), &bitmap);
        EXPECT_EQ(runLoad(call), ERROR_BITS_PER_PIXEL);
        // With both the depth and the name wrong, the depth's error must still win. This second
        // call proves the order of the two checks; the first, with a valid name, could not.
        call.fileName = nullptr;
        EXPECT_EQ(runLoad(call), ERROR_BITS_PER_PIXEL);
        EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u);
        EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 0u);
    }
}

TEST_F(LoadTest, NullFileNameWithAValidDepth)
{
    for (int32_t depth : {1, 2, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        BitmapDescriptor bitmap{};
        bitmap.bitsPerPixel = depth;
        // The file name stays at its default, and only the bitmap is set, so the depth check
        // passes and the name is the next thing to be refused.
        LoadCall call;
        call.bitmap = &bitmap;
        EXPECT_EQ(runLoad(call), ERROR_INVALID_ARGUMENT);
    }
    // The counts are not reset inside the loop, so this one check covers the loads of all seven
    // depths.
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u);
}

TEST_F(LoadTest, MissingFile)
{
    // The bitmap is a valid one, so the open is what fails. It comes before any allocation and any
    // change to the bitmap, hence nothing to release.
    TargetBitmap target(4, 3, 8);
    LoadCall call = loadCall("mem:no-such-file", target.bitmap);
    EXPECT_EQ(runLoad(call), ERROR_OPEN);
    EXPECT_TRUE(target.untouched());
    EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 0u);
}

TEST_F(LoadTest, BadHeadersLeaveTheBitmapAlone)
{
    Bytes good = eightBitPage();
    Bytes wrongFirstByte = good;
    wrongFirstByte[0] = 0x0B;
    Bytes slotBeyondEnd = fixture::dcx({good, good});
    // The directory starts with a 4-byte mark followed by 4-byte page offsets, so byte 8 is the
    // slot of page 2. An offset of 1 GiB lies far past the end, while page 1 stays good; the case
    // therefore asks for page 2.
    fixture::putLe32(slotBeyondEnd, 8, 1u << 30);
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t page;
    };
    // 127 bytes is one short of a whole 128-byte header. All five cases end with the same error,
    // before the load has written anything to the bitmap.
    const Case cases[] = {
        {"127 bytes", Bytes(good.begin(), good.begin() + 127), 1},
        {"empty file", Bytes{}, 1},
        {"first byte 0x0B", wrongFirstByte, 1},
        {"empty directory", fixture::directory({0}), 1},
        {"page slot beyond the end", slotBeyondEnd, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rkReset();
        MemoryFile file(c.bytes);
        TargetBitmap target(4, 3, 8);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.pageNumber = c.page;
        EXPECT_EQ(runLoad(call), ERROR_FORMAT);
        EXPECT_TRUE(target.untouched());
        EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
        EXPECT_EQ(rkCallCount(RK_CALL_SET_PALETTE), 0u);
        EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 1u) << "only the directory's work area";
        EXPECT_EQ(rkCallCount(RK_CALL_CLOSE), 1u);
        EXPECT_TRUE(recorder.rows.empty());
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
}

// One failure of the load after the header: result, releases and their order.
struct FailureCase {
    const char* what;
    Bytes bytes;
    RkCallKind faultKind;  // RK_CALL_KIND_COUNT: no fault
    // Counted from 1. Allocation 1 is the directory's work area, so the load's own buffers begin
    // at 2.
    uint32_t faultNth;
    int32_t rc;
    // Also decides whether a release is expected: a changed bitmap is released once, an unchanged
    // one not at all.
    bool bitmapChanged;
    // Counts the load's own buffers only; expectFailure adds the directory's work area itself.
    uint32_t freesBeforeClose;
};

// Runs one case with the log on, then checks it twice: by totals (result, outstanding blocks, open
// handles, releases) and by the order of the logged calls. A failed ASSERT leaves only this
// function, so the caller goes on with the next case.
void expectFailure(const FailureCase& c)
{
    SCOPED_TRACE(c.what);
    rkReset();
    MemoryFile file(c.bytes);
    TargetBitmap target(16, 3, 8);
    Recorder recorder;
    LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
    if (c.faultKind != RK_CALL_KIND_COUNT)
        rkFaultPlan(c.faultKind, c.faultNth, RK_FAULT_FAIL);
    rkLogEnable(1);
    rkLogClear();
    EXPECT_EQ(runLoad(call), c.rc);
    rkLogEnable(0);
    if (c.faultKind != RK_CALL_KIND_COUNT) {
        // Shows that the load did reach the planned call, so that the result can be put down to
        // the fault.
        EXPECT_EQ(rkFaultFired(), 1);
    }

    EXPECT_TRUE(recorder.rows.empty());
    EXPECT_EQ(!target.untouched(), c.bitmapChanged);
    EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), c.bitmapChanged ? 1 : 0);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);

    // After the directory's own alloc and free: the buffers' frees, then the
    // close, then (when the bitmap was changed) the release, and nothing more.
    std::vector<int32_t> kinds = loggedKinds();
    auto close = std::find(kinds.begin(), kinds.end(), RK_CALL_CLOSE);
    ASSERT_NE(close, kinds.end());
    uint32_t frees = 0;
    // Each comparison adds 0 or 1, which counts the frees ahead of the close.
    for (auto it = kinds.begin(); it != close; ++it)
        frees += *it == RK_CALL_FREE;
    // The directory's work area is freed inside the page search, before the rest.
    uint32_t directoryFrees = c.faultKind == RK_CALL_ALLOC && c.faultNth == 1 ? 0 : 1;
    // When allocation 1 itself fails there is no work area to free, and the total is 0. For the
    // input buffer of four planes it is 1 + 2 = 3.
    EXPECT_EQ(frees, directoryFrees + c.freesBeforeClose);
    // The distance includes the close itself: 1 means the close was the last call, 2 that exactly
    // one call followed it.
    size_t tail = static_cast<size_t>(kinds.end() - close);
    if (c.bitmapChanged) {
        ASSERT_EQ(tail, 2u);
        EXPECT_EQ(kinds.back(), RK_CALL_RELEASE_BITMAP);
    } else {
        EXPECT_EQ(tail, 1u);
    }
    // A failed allocation is logged but has nothing to free, so one is taken off. With the fourth
    // allocation failing, 4 logged allocations go with 3 frees.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RK_CALL_FREE),
              std::count(kinds.begin(), kinds.end(), RK_CALL_ALLOC) - (c.faultKind == RK_CALL_ALLOC));
    expectFreesInReleaseOrder();
}

TEST_F(LoadTest, FailuresAfterTheHeaderInOrder)
{
    HeaderFields twoByEight = fixture::headerFor(16, 3, 8, 2);
    HeaderFields twoByTwo = fixture::headerFor(16, 3, 2, 2);
    HeaderFields twoByZero = fixture::headerFor(16, 3, 0, 2);
    // Set by hand so that the line is not empty and the refusal rests on the plane layout alone.
    twoByZero.bytesPerLine = 2;
    // A 256-colour page of 140 bytes: its trailer would start before byte 0.
    HeaderFields tiny = fixture::headerFor(4, 1, 8, 1);
    Bytes tinyPage = fixture::page(tiny, {Bytes{1, 2, 3, 4}});
    // The allocations come as directory, line buffer, then for four planes the conversion buffer,
    // and last the input buffer. That makes the input buffer number 3 with one plane and number 4
    // with four, with one or two buffers already held. The trailer and plane checks fail before
    // the line buffer exists, so they free none.
    const FailureCase cases[] = {
        {"page search out of memory", eightBitPage(), RK_CALL_ALLOC, 1, ERROR_NO_MEMORY, false, 0},
        {"trailer before the start of the file", tinyPage, RK_CALL_KIND_COUNT, 0, ERROR_SEEK, true, 0},
        {"two planes of 8 bits", fixture::page(twoByEight, {}), RK_CALL_KIND_COUNT, 0, ERROR_FORMAT,
         true, 0},
        {"two planes of 2 bits", fixture::page(twoByTwo, {}), RK_CALL_KIND_COUNT, 0, ERROR_FORMAT,
         true, 0},
        {"two planes of 0 bits", fixture::page(twoByZero, {}), RK_CALL_KIND_COUNT, 0, ERROR_FORMAT,
         true, 0},
        {"line buffer", eightBitPage(), RK_CALL_ALLOC, 2, ERROR_NO_MEMORY, true, 0},
        {"input buffer, one plane", eightBitPage(), RK_CALL_ALLOC, 3, ERROR_NO_MEMORY, true, 1},
        {"conversion buffer", fourPlanePage(), RK_CALL_ALLOC, 3, ERROR_NO_MEMORY, true, 1},
        {"input buffer, four planes", fourPlanePage(), RK_CALL_ALLOC, 4, ERROR_NO_MEMORY, true, 2},
    };
    for (const FailureCase& c : cases)
        expectFailure(c);
}

TEST_F(LoadTest, TwoPlaneRefusalComesBeforeAnyBuffer)
{
    MemoryFile file(fixture::page(fixture::headerFor(16, 3, 8, 2), {}));
    TargetBitmap target(16, 3, 8);
    LoadCall call = loadCall(file.name.c_str(), target.bitmap);
    EXPECT_EQ(runLoad(call), ERROR_FORMAT);
    // The single allocation is the directory's work area, made before the header could be read.
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 1u);
    EXPECT_EQ(rkBitmapRowsDelivered(target.bitmap), 0);
}

// The frees of a completed load, matched to its allocations by size: input
// buffer, conversion buffer, line buffer, then the close.
TEST_F(LoadTest, ReleaseOrderOfACompletedLoad)
{
    MemoryFile file(fourPlanePage());
    TargetBitmap target(16, 3, 4);
    LoadCall call = loadCall(file.name.c_str(), target.bitmap);
    // An odd size that marks the input buffer, so the check below can tell it from the other
    // blocks.
    call.readBufferSize = 333;
    rkLogEnable(1);
    rkLogClear();
    ASSERT_EQ(runLoad(call), SUCCESS);
    rkLogEnable(0);

    std::vector<RkCall> calls(rkLogSize());
    for (uint32_t i = 0; i < calls.size(); ++i)
        rkLogGet(i, &calls[i]);
    std::vector<int64_t> allocSizes;
    std::vector<int64_t> allocBlocks;
    std::vector<int64_t> freedBlocks;
    // Starts past the last index, so each free seen before the close passes the comparison; once
    // the close is found, any later index fails it.
    size_t closeAt = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == RK_CALL_ALLOC) {
            allocSizes.push_back(calls[i].count);
            allocBlocks.push_back(calls[i].result);
        } else if (calls[i].kind == RK_CALL_FREE) {
            EXPECT_LT(i, closeAt) << "a free after the close";
            freedBlocks.push_back(calls[i].offset);
        } else if (calls[i].kind == RK_CALL_CLOSE) {
            closeAt = i;
        }
    }
    // Must stop the test on a different count, since the expected order below indexes blocks 0 to
    // 3.
    ASSERT_EQ(allocSizes.size(), 4u);
    EXPECT_EQ(allocSizes[0], DCX_DIRECTORY_SIZE);
    EXPECT_EQ(allocSizes[3], 333);
    ASSERT_EQ(freedBlocks.size(), 4u);
    // Directory area freed at once; then input, conversion, line.
    const int64_t expected[] = {allocBlocks[0], allocBlocks[3], allocBlocks[2], allocBlocks[1]};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(freedBlocks[i], expected[i]) << "free " << i;
    }
    EXPECT_EQ(closeAt, calls.size() - 1) << "the close is the last call";
    EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
}

// Every allocation, read and seek of a load fails in turn, in every way the
// fault plan knows. Whatever the result, everything is released, and the
// bitmap is released exactly when the load failed after changing it.
TEST_F(LoadTest, FaultSweepReleasesEverything)
{
    struct Page {
        const char* what;
        Bytes bytes;
        int32_t depth;
    };
    HeaderFields twoPlanes = fixture::headerFor(16, 3, 1, 2);
    const Page pages[] = {
        {"8 bits with trailer", eightBitPage(), 8},
        {"four planes", fourPlanePage(), 4},
        {"two planes in a container",
         fixture::dcx({eightBitPage(),
                       fixture::page(twoPlanes, {Bytes{1, 2}, Bytes{3, 4}, Bytes{5, 6}, Bytes{7, 8},
                                                 Bytes{9, 10}, Bytes{11, 12}})}),
         2},
    };
    struct Fault {
        RkCallKind kind;
        RkFaultKind how;
    };
    const Fault faults[] = {
        {RK_CALL_ALLOC, RK_FAULT_FAIL}, {RK_CALL_READ, RK_FAULT_FAIL},
        {RK_CALL_READ, RK_FAULT_SHORT}, {RK_CALL_SEEK, RK_FAULT_FAIL},
        {RK_CALL_SEEK, RK_FAULT_ELSEWHERE},
    };
    for (const Page& page : pages) {
        MemoryFile file(page.bytes);
        // A plain page starts with 0x0A and has only page 1. The container starts otherwise, and
        // its two-plane page is the second.
        int32_t pageNumber = page.bytes[0] == 0x0A ? 1 : 2;
        // Every run of the sweep loads the same page through a 7-byte input buffer.
        auto sweepCall = [&](BitmapDescriptor* bitmap) {
            LoadCall call = loadCall(file.name.c_str(), bitmap);
            call.pageNumber = pageNumber;
            call.readBufferSize = 7;
            return call;
        };
        // A clean run counts the calls to fail.
        rkReset();
        // The counts bound the sweep. Up to the fault a run makes the same calls as the clean one,
        // so every nth up to the count is sure to be reached.
        uint32_t cleanCalls[RK_CALL_KIND_COUNT] = {};
        {
            TargetBitmap target(16, 3, page.depth);
            LoadCall call = sweepCall(target.bitmap);
            ASSERT_EQ(runLoad(call), SUCCESS) << page.what;
            for (int kind = 0; kind < RK_CALL_KIND_COUNT; ++kind)
                cleanCalls[kind] = rkCallCount(static_cast<RkCallKind>(kind));
        }
        for (const Fault& fault : faults) {
            uint32_t calls = cleanCalls[fault.kind];
            // Without this a kind that the load never calls would leave the inner loop empty and
            // pass unnoticed.
            EXPECT_GT(calls, 0u);
            for (uint32_t nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(testing::Message() << page.what << ": call " << nth << " of kind "
                                                << fault.kind << " fails as " << fault.how);
                // Clears the fault and counts of the run before. The file is created once per page
                // and outlives these resets.
                rkReset();
                TargetBitmap target(16, 3, page.depth);
                LoadCall call = sweepCall(target.bitmap);
                rkFaultPlan(fault.kind, nth, fault.how);
                rkLogEnable(1);
                rkLogClear();
                int32_t rc = runLoad(call);
                rkLogEnable(0);
                EXPECT_EQ(rkFaultFired(), 1);
                // Success is allowed because some faults only look like an early end of the data,
                // which a load survives with truncated rows.
                EXPECT_TRUE(rc == SUCCESS || rc == ERROR_NO_MEMORY || rc == ERROR_FORMAT ||
                            rc == ERROR_SEEK || rc == ERROR_READ)
                    << rc;
                EXPECT_EQ(rkOutstandingBlocks(), 0);
                EXPECT_EQ(rkOpenHandles(), 0);
                // Taken from the bitmap itself and not from the fault, since the same kind of
                // fault can strike before or after the first change.
                bool changed = !target.untouched();
                EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), changed && rc != SUCCESS ? 1 : 0);
                if (rc == SUCCESS) {
                    // A load that reports success has to deliver the full height, even when a
                    // fault cut its data short.
                    EXPECT_EQ(rkBitmapRowsDelivered(target.bitmap), 3);
                }
                // Every free comes before the close; a release comes after it, last.
                std::vector<int32_t> kinds = loggedKinds();
                auto close = std::find(kinds.begin(), kinds.end(), RK_CALL_CLOSE);
                ASSERT_NE(close, kinds.end());
                EXPECT_EQ(std::count(close, kinds.end(), RK_CALL_FREE), 0);
                auto release = std::find(kinds.begin(), kinds.end(), RK_CALL_RELEASE_BITMAP);
                if (release != kinds.end()) {
                    EXPECT_EQ(release, kinds.end() - 1);
                }
                EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RK_CALL_CLOSE), 1);
                expectFreesInReleaseOrder();
            }
        }
    }
}

TEST_F(LoadTest, CallbackResultsPassThrough)
{
    HeaderFields fields = fixture::headerFor(4, 10, 8, 1);
    std::vector<Bytes> lines(10, Bytes{1, 2, 3, 4});
    MemoryFile file(fixture::page(fields, lines, fixture::trailer(1)));
    // Zero, positive and negative results all stop the load and come back unchanged, even where a
    // value could be taken for an error of the load's own.
    for (int32_t result : {0, 2, -100, -1, -9}) {
        SCOPED_TRACE(result);
        rkReset();
        TargetBitmap target(4, 10, 8);
        Recorder recorder;
        recorder.stopRow = 5;
        recorder.stopResult = result;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        EXPECT_EQ(runLoad(call), result);
        // The row that stops the load is recorded too: rows 0 to 5 make 6, and the other four are
        // never handed over.
        EXPECT_EQ(recorder.rows.size(), 6u);
        EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0) << "a stop by the callback releases nothing";
        // Row order and palette are set before the first row goes out, so a stopped load leaves
        // them in place.
        EXPECT_EQ(target.bitmap->rowOrder, 1);
        EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(fixture::trailer(1)));
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
}

}  // namespace
