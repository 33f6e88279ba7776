// fltInfo through the module's export: what a page of a PCX or DCX file
// holds, each refusal, and what the record holds after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/result_codes.h"
#include "support/fixtures.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;

// Asks the module's fltInfo about pages of generated and corpus files and checks the record it
// fills in. Most tests describe a header with layout, turn it into bytes with pageOf and pass them
// to infoOf, which stores a memory file and calls runInfo. runInfo fills the whole record with
// this byte before the call, so a test can tell a field that was written from one that was left
// alone. It also notes the file position and the caller's page number afterwards. The Info fixture
// resets the rk state before each test and checks for leaked blocks and handles after it.
constexpr uint8_t UNTOUCHED_BYTE = 0xCC;

// record has no initial value of its own; runInfo fills it before the module sees it.
struct InfoRun {
    int32_t rc = 0;
    FileInfoRecord record;
    int32_t pageNumberAfter = 0;
    int64_t positionAfter = 0;
};

FileInfoRecord untouchedRecord()
{
    // memset also sets any padding, which lets isUntouched compare whole records with memcmp.
    FileInfoRecord record;
    std::memset(&record, UNTOUCHED_BYTE, sizeof record);
    return record;
}

// Opens the file, asks for a page through the export, and closes the file
// itself: the operation must leave the handle open.
InfoRun runInfo(const std::string& name, int32_t pageNumber)
{
    InfoRun run;
    int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    EXPECT_NE(handle, -1) << name;

    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, &run.record, pageNumber);
    // Every byte of the record as no writer leaves it, the size included:
    // what the operation writes, and only that, differs afterwards.
    run.record = untouchedRecord();
    run.rc = fixture::module().fltInfo(&request);

    // The one open handle is the one opened above. A count of 0 means the module closed it, and 2
    // means the module left another open.
    EXPECT_EQ(rkOpenHandles(), 1) << "the info operation closed the caller's handle";
    // Seeking by 0 from the current place reports the position without moving it.
    run.positionAfter = kernelSeek(handle, 0, KERNEL_SEEK_CURRENT);
    run.pageNumberAfter = options.pageNumber;
    kernelClose(handle);
    return run;
}

// Stores the bytes under a memory name only for the length of one call, so tests can loop over
// many variants without leaving files behind.
InfoRun infoOf(const Bytes& bytes, int32_t pageNumber = 1)
{
    std::string name = fixture::memoryName("info");
    fixture::putFile(name, bytes);
    InfoRun run = runInfo(name, pageNumber);
    rkMemoryFileRemove(name.c_str());
    return run;
}

// A page of the given header with a few bytes of data behind it.
Bytes pageOf(const HeaderFields& fields)
{
    Bytes bytes = fixture::header(fields);
    // A 128-byte header and 64 bytes of data make each page 192 bytes long, a figure the container
    // test uses to work out page starts.
    bytes.insert(bytes.end(), 64, 0x00);
    return bytes;
}

// The window's maximum is inclusive, so a width of 8 gives xMax 7. The minimums keep the defaults
// of HeaderFields, and tests that need an offset window set them afterwards.
HeaderFields layout(uint8_t planes, uint8_t bits, int16_t width = 8, int16_t height = 4)
{
    HeaderFields fields;
    fields.planeCount = planes;
    fields.bitsPerPixel = bits;
    fields.xMax = static_cast<int16_t>(width - 1);
    fields.yMax = static_cast<int16_t>(height - 1);
    return fields;
}

// Compares the whole record, so even a field rewritten with a plausible value counts as a change.
bool isUntouched(const FileInfoRecord& record)
{
    FileInfoRecord fresh = untouchedRecord();
    return std::memcmp(&record, &fresh, sizeof record) == 0;
}

// Bytes of the record the operation does not own must keep the caller's values.
void expectOnlyOwnFieldsWritten(const FileInfoRecord& record)
{
    // The size is the caller's to set, so the module must leave it alone as well.
    EXPECT_EQ(record.structSize, 0xCCCCCCCCu);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 8; i < 40; ++i) {
        EXPECT_EQ(bytes[i], UNTOUCHED_BYTE) << "byte " << i;
    }
    for (size_t i = 52; i < 56; ++i) {
        EXPECT_EQ(bytes[i], UNTOUCHED_BYTE) << "byte " << i;
    }
    // The name starts at byte 60 and "Run Length" with its zero takes 11 characters of 2 bytes, so
    // the untouched part starts at byte 82. This helper therefore suits only records of run-length
    // pages; "None" would end sooner.
    for (size_t i = 60 + 22; i < 100; ++i) {
        EXPECT_EQ(bytes[i], UNTOUCHED_BYTE) << "byte " << i;
    }
    for (size_t i = 124; i < sizeof record; ++i) {
        // ASSERT stops at the first stray byte, so an overrun of the long tail gives one message.
        ASSERT_EQ(bytes[i], UNTOUCHED_BYTE) << "byte " << i;
    }
}

std::u16string compressionOf(const FileInfoRecord& record)
{
    std::u16string name;
    // The limit of 20 is needed because an unwritten name is filled with 0xCCCC and has no zero to
    // stop at.
    for (size_t i = 0; i < 20 && record.compression[i] != 0; ++i)
        name.push_back(static_cast<char16_t>(record.compression[i]));
    return name;
}

class Info : public ::testing::Test {
protected:
    void SetUp() override { rkReset(); }
    void TearDown() override
    {
        // A fault that was planned but never reached must not fire in the next test.
        rkFaultClear();
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
};

TEST_F(Info, PlainPcxReportsEveryField)
{
    // 640 pixels of 8 bits fill 640 bytes, already a multiple of 4, so the size is 640 * 480 =
    // 307200 without padding.
    HeaderFields fields = layout(1, 8, 640, 480);
    fields.hDpi = 300;
    fields.vDpi = 300;
    InfoRun run = infoOf(pageOf(fields), 1);
    ASSERT_EQ(run.rc, SUCCESS);
    const FileInfoRecord& r = run.record;
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.bitsPerPixel, 8);
    EXPECT_EQ(r.sizeInBytes, 307200u);
    EXPECT_EQ(compressionOf(r), u"Run Length");
    // "Run Length" has 10 characters, so index 10 must hold the closing zero.
    EXPECT_EQ(r.compression[10], 0);
    EXPECT_EQ(r.rowOrder, 1);
    EXPECT_EQ(r.order, 0);
    EXPECT_EQ(r.pageNumber, 1);
    EXPECT_EQ(r.totalPages, 1);
    EXPECT_EQ(r.xResolution, 300);
    EXPECT_EQ(r.yResolution, 300);
    expectOnlyOwnFieldsWritten(r);
    EXPECT_EQ(run.positionAfter, 128) << "left just after the page's header";
}

TEST_F(Info, PlainPcxAnswersEveryPageNumberWithPageOne)
{
    Bytes bytes = pageOf(layout(1, 8));
    // A plain PCX has one page and no directory, so numbers below, inside and far above the range
    // all give page 1 instead of an error.
    for (int32_t page : {0, 1, 4, -7, 65535}) {
        SCOPED_TRACE(page);
        InfoRun run = infoOf(bytes, page);
        EXPECT_EQ(run.rc, SUCCESS);
        EXPECT_EQ(run.record.pageNumber, 1);
        EXPECT_EQ(run.record.totalPages, 1);
        EXPECT_EQ(run.pageNumberAfter, page) << "the caller's page options are not written";
    }
}

// Three pages told apart by their windows, depths and resolutions.
Bytes threePageContainer()
{
    HeaderFields first = layout(1, 8, 10, 20);
    first.hDpi = 100;
    // Three planes of 8 bits are reported as 24, which tells this page from the other two by depth
    // as well as by size.
    HeaderFields second = layout(3, 8, 30, 40);
    second.hDpi = 200;
    HeaderFields third = layout(1, 1, 50, 60);
    third.hDpi = 300;
    return fixture::dcx({pageOf(first), pageOf(second), pageOf(third)});
}

TEST_F(Info, ContainerPagesAreResolvedAndClamped)
{
    struct Case {
        int32_t asked;
        int32_t page;
        int32_t width;
        int32_t height;
        int32_t bitsPerPixel;
        int32_t xResolution;
    };
    // Numbers above the last page give the last page, so 5 gives 3, and numbers below 1 give page
    // 1. This differs from fltDeletePage, which refuses such numbers and takes -1 as the last
    // page.
    const Case cases[] = {
        {1, 1, 10, 20, 8, 100},  {2, 2, 30, 40, 24, 200}, {3, 3, 50, 60, 1, 300},
        {5, 3, 50, 60, 1, 300},  {0, 1, 10, 20, 8, 100},  {-2, 1, 10, 20, 8, 100},
        {65535, 3, 50, 60, 1, 300},
    };
    Bytes bytes = threePageContainer();
    // Pages of 192 bytes follow the directory directly. Page 2 thus starts at 4100 + 192 = 4292,
    // and the position after reading its header is 4420.
    const uint32_t pageStarts[] = {DCX_DIRECTORY_SIZE, DCX_DIRECTORY_SIZE + 192,
                                   DCX_DIRECTORY_SIZE + 2 * 192};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        InfoRun run = infoOf(bytes, c.asked);
        ASSERT_EQ(run.rc, SUCCESS);
        EXPECT_EQ(run.record.pageNumber, c.page);
        EXPECT_EQ(run.record.totalPages, 3);
        EXPECT_EQ(run.record.width, c.width);
        EXPECT_EQ(run.record.height, c.height);
        EXPECT_EQ(run.record.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(run.record.xResolution, c.xResolution);
        EXPECT_EQ(run.pageNumberAfter, c.asked);
        EXPECT_EQ(run.positionAfter, pageStarts[c.page - 1] + 128);
    }
}

TEST_F(Info, FailuresBeforeTheDepthLeaveTheRecordUntouched)
{
    Bytes good = pageOf(layout(1, 8));
    Bytes wrongFirstByte = good;
    wrongFirstByte[0] = 0x0B;
    Bytes version6 = good;
    version6[1] = 6;
    Bytes version255 = good;
    version255[1] = 255;
    // One byte less than a full header, the longest input that must still be refused as too short.
    Bytes shortHeader(good.begin(), good.begin() + 127);
    // Page 2's slot points past the end of the file.
    Bytes slotBeyondEnd = fixture::dcx({good, good});
    fixture::putLe32(slotBeyondEnd, 8, 900000);

    struct Case {
        const char* what;
        // The table holds references, so the byte vectors are named variables that outlive it.
        const Bytes& bytes;
        int32_t page;
    };
    const Bytes empty;
    // A zero in the first slot means a directory without pages, so no page can be chosen even by
    // clamping.
    const Bytes emptyDirectory = fixture::directory({0});
    const Case cases[] = {
        {"header of 127 bytes", shortHeader, 1},
        {"empty file", empty, 1},
        {"first byte 0x0B", wrongFirstByte, 1},
        {"version 6", version6, 1},
        {"version 255", version255, 1},
        {"empty directory", emptyDirectory, 1},
        {"page slot beyond the end", slotBeyondEnd, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InfoRun run = infoOf(c.bytes, c.page);
        EXPECT_EQ(run.rc, ERROR_FORMAT);
        // The return code is not enough here: these failures come before any field is stored, so
        // the record must be unchanged to the last byte.
        EXPECT_TRUE(isUntouched(run.record));
    }
}

TEST_F(Info, VersionFiveIsTheLastAccepted)
{
    // Together with the refusal of version 6 above, this fixes the limit from both sides.
    for (int version : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(version);
        HeaderFields fields = layout(1, 8);
        fields.version = static_cast<uint8_t>(version);
        EXPECT_EQ(infoOf(pageOf(fields)).rc, SUCCESS);
    }
}

TEST_F(Info, DepthTable)
{
    struct Case {
        uint8_t planes;
        uint8_t bits;
        int32_t reported;  // 0: refused
    };
    // The product of planes and bits decides. Totals of 1, 2, 4, 8 and 24 are kept and 3 is raised
    // to 4, as for 3 planes of 1 bit. Totals such as 0, 5, 7, 9, 16, 25 and 32 are refused. 255 *
    // 255 = 65025 shows that the product must not be cut to 8 bits.
    const Case cases[] = {
        {1, 1, 1},  {1, 2, 2},  {2, 1, 2},  {3, 1, 4},  {1, 3, 4},    {1, 4, 4},
        {4, 1, 4},  {2, 2, 4},  {1, 8, 8},  {2, 4, 8},  {4, 2, 8},    {8, 1, 8},
        {3, 8, 24}, {1, 24, 24}, {0, 8, 0}, {1, 0, 0},  {1, 5, 0},    {1, 6, 0},
        {7, 1, 0},  {3, 3, 0},  {2, 8, 0},  {4, 8, 0},  {1, 25, 0},   {255, 255, 0},
        {5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes of " + std::to_string(c.bits) + " bits");
        InfoRun run = infoOf(pageOf(layout(c.planes, c.bits, 7, 3)));
        const FileInfoRecord& r = run.record;
        // Format and window are stored before the depth is judged, so these checks hold for
        // refused pages too.
        EXPECT_EQ(r.format, 1);
        EXPECT_EQ(r.width, 7);
        EXPECT_EQ(r.height, 3);
        if (c.reported == 0) {
            EXPECT_EQ(run.rc, ERROR_FORMAT);
            EXPECT_EQ(r.bitsPerPixel, c.planes * c.bits) << "the refused total stays in the record";
            // The fields stored after the depth check must still hold the fill value when the
            // depth is refused.
            EXPECT_EQ(r.sizeInBytes, 0xCCCCCCCCu);
            EXPECT_EQ(r.pageNumber, static_cast<int32_t>(0xCCCCCCCC));
            EXPECT_EQ(r.compression[0], 0xCCCC);
        } else {
            EXPECT_EQ(run.rc, SUCCESS);
            EXPECT_EQ(r.bitsPerPixel, c.reported);
            // Rows are padded to 4 bytes. At 24 bits, 7 pixels are 168 bits, (168 + 31) / 32 = 6
            // words or 24 bytes, and 3 rows make 72.
            EXPECT_EQ(r.sizeInBytes, (static_cast<uint32_t>(c.reported) * 7 + 31) / 32 * 4 * 3);
        }
    }
}

TEST_F(Info, SizesTable)
{
    struct Case {
        uint8_t planes;
        uint8_t bits;
        // The corners fit 16 bits but the width may not: -32768 to 32767 is 65536 pixels.
        int16_t xMin, yMin, xMax, yMax;
        uint32_t size;
    };
    // Only windows with positive sides saturate; an empty or reversed window is worked out in
    // wrapping 32-bit arithmetic. For an ordinary row, 33 pixels of 1 bit need 33 bits, so two
    // words or 8 bytes. At the limit, 65536 bytes times 65536 rows is exactly 2^32 and saturates,
    // while one row less still fits.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, 4},
        {1, 1, 0, 0, 32, 0, 8},
        {1, 2, 0, 0, 4, 2, 12},
        {3, 8, 0, 0, 2, 1, 24},
        {3, 8, 0, 0, 639, 479, 921600},
        {3, 1, 0, 0, 9, 0, 8},               // reported as 4 bits: 40 bits of row
        {1, 8, 0, 0, -1, 9, 0},              // width 0
        {1, 8, 5, 0, 3, 0, 0},               // width -1: 8 x 0xFFFFFFFF + 31 wraps to 23
        {1, 8, 0, 5, 0, 3, 0xFFFFFFFCu},     // height -1: 4 x 0xFFFFFFFF wraps
        {3, 8, 0, 0, 32766, 32766, 3221127168u},
        // Positive windows too large for 32 bits saturate rather than wrap.
        {1, 24, -32768, -32768, 32767, 32767, 0xFFFFFFFFu},  // 65536 rows of 196608 bytes
        {1, 8, -32768, -32768, 32767, 32767, 0xFFFFFFFFu},   // exactly 2^32
        {1, 8, -32768, -32767, 32767, 32767, 0xFFFF0000u},   // 65535 rows: 2^32 - 65536
        {1, 1, -32768, -32768, 32767, 32767, 0x20000000u},   // 65536 rows of 8192 bytes
        {3, 1, -32768, -32768, 32767, 32767, 0x80000000u},   // 4 bits reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.planes) << "x" << int(c.bits) << " window " << c.xMin
                                        << "," << c.yMin << "-" << c.xMax << "," << c.yMax);
        HeaderFields fields = layout(c.planes, c.bits);
        fields.xMin = c.xMin;
        fields.yMin = c.yMin;
        fields.xMax = c.xMax;
        fields.yMax = c.yMax;
        InfoRun run = infoOf(pageOf(fields));
        // Even a reversed or oversized window is reported with SUCCESS, so a caller cannot take
        // the return code as proof of a usable size.
        ASSERT_EQ(run.rc, SUCCESS);
        EXPECT_EQ(run.record.sizeInBytes, c.size);
    }
}

// Encoding 0 stores the plane lines as they stand: "None". Every other value
// is read as run-length coding: "Run Length". Only the name and its zero are
// written.
TEST_F(Info, CompressionFollowsTheEncoding)
{
    struct Case {
        uint8_t encoding;
        const char16_t* name;
    };
    const Case cases[] = {{0, u"None"}, {1, u"Run Length"}, {2, u"Run Length"}, {5, u"Run Length"},
                          {255, u"Run Length"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.encoding));
        HeaderFields fields = layout(1, 8);
        fields.encoding = c.encoding;
        InfoRun run = infoOf(pageOf(fields));
        ASSERT_EQ(run.rc, SUCCESS);
        const std::u16string name(c.name);
        EXPECT_EQ(compressionOf(run.record), name);
        EXPECT_EQ(run.record.compression[name.size()], 0);
        // Starts after the closing zero and runs to the end of the array, so for "None" characters
        // 5 to 19 must keep the fill value. A module that cleared the whole name would fail here.
        for (size_t i = name.size() + 1; i < sizeof run.record.compression / 2; ++i)
            EXPECT_EQ(run.record.compression[i], 0xCCCC) << "character " << i;
    }
}

TEST_F(Info, WindowAndResolutionAreSigned)
{
    struct Case {
        int16_t xMin, yMin, xMax, yMax, hDpi, vDpi;
        int32_t width, height, xResolution, yResolution;
    };
    // Width is xMax - xMin + 1, taken with signs: 3 - 5 + 1 = -1 and 32767 + 32768 + 1 = 65536.
    // Negative resolutions must come through as they are, -1 and not 65535.
    const Case cases[] = {
        {100, 50, 199, 149, 72, 72, 100, 100, 72, 72},
        {10, 0, 19, 0, -1, -32768, 10, 1, -1, -32768},
        {0, 0, -1, 0, 0, 32767, 0, 1, 0, 32767},
        {5, 3, 3, 1, 300, 150, -1, -1, 300, 150},
        {-32768, 0, 32767, 0, 1, 1, 65536, 1, 1, 1},
    };
    for (const Case& c : cases) {
        HeaderFields fields = layout(1, 8);
        fields.xMin = c.xMin;
        fields.yMin = c.yMin;
        fields.xMax = c.xMax;
        fields.yMax = c.yMax;
        fields.hDpi = c.hDpi;
        fields.vDpi = c.vDpi;
        InfoRun run = infoOf(pageOf(fields));
        ASSERT_EQ(run.rc, SUCCESS);
        EXPECT_EQ(run.record.width, c.width);
        EXPECT_EQ(run.record.height, c.height);
        EXPECT_EQ(run.record.xResolution, c.xResolution);
        EXPECT_EQ(run.record.yResolution, c.yResolution);
    }
}

TEST_F(Info, NullRequestMakesNoKernelCall)
{
    rkLogEnable(1);
    // Clearing after enabling leaves an empty log, so any entry found below comes from the call
    // under test.
    rkLogClear();
    EXPECT_EQ(fixture::module().fltInfo(nullptr), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkLogSize(), 0u);
    rkLogEnable(0);
}

TEST_F(Info, AllocationFailureWhileLocatingIsAFormatError)
{
    Bytes bytes = threePageContainer();
    // The two allocations are those of the two directory reads, so each is made to fail in turn.
    for (uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        // Restarts the counters, so nth and the counts below refer to this round alone.
        rkReset();
        rkFaultPlan(RK_CALL_ALLOC, nth, RK_FAULT_FAIL);
        InfoRun run = infoOf(bytes, 2);
        EXPECT_EQ(rkFaultFired(), 1);
        // The caller sees a format error, not ERROR_NO_MEMORY as fltDeletePage gives when its
        // directory copy cannot be allocated.
        EXPECT_EQ(run.rc, ERROR_FORMAT);
        EXPECT_TRUE(isUntouched(run.record));
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        // The failed request is counted too. With nth 2 there are two requests and one release, so
        // the first copy was freed and no third was tried.
        EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), nth);
        EXPECT_EQ(rkCallCount(RK_CALL_FREE), nth - 1);
    }
}

TEST_F(Info, ReadsTheDirectoryTwiceAndNothingButTheHeader)
{
    Bytes bytes = threePageContainer();
    InfoRun run = infoOf(bytes, 2);
    ASSERT_EQ(run.rc, SUCCESS);
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 2u);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 2u);
    // Two reads for the directory and one for the header; a fourth would mean that pixel data or a
    // palette was touched.
    EXPECT_EQ(rkCallCount(RK_CALL_READ), 3u);
    // This single open is runInfo's own, so the module worked on the handle it was given.
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_SET_PALETTE), 0u);
}

// Headers of files other programs wrote, as their README describes them.
TEST_F(Info, CorpusHeaders)
{
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int32_t rc;
        int32_t width, height, bitsPerPixel, totalPages;
    };
    // The rows with ERROR_FORMAT have 32 bits per pixel. Their window and depth are still
    // compared, but the 0 for totalPages is only a filler that is not checked.
    const Case cases[] = {
        {"ascheepe-show/sample.pcx", SUCCESS, 150, 200, 8, 1},
        {"debian-allegro5-doc/mask.pcx", SUCCESS, 420, 300, 24, 1},
        {"debian-allegro5-doc/planet.pcx", SUCCESS, 49, 49, 8, 1},
        {"debian-heroes-data/typonus.pcx", SUCCESS, 320, 36, 8, 1},
        {"debian-libsdl2-image-tests/sample.pcx", SUCCESS, 23, 42, 24, 1},
        {"image-rs/24bit.pcx", SUCCESS, 435, 353, 24, 1},
        {"kimageformats/read/16color.pcx", SUCCESS, 200, 168, 4, 1},
        {"kimageformats/read/ICONDOC.pcx", SUCCESS, 640, 350, 4, 1},
        {"kimageformats/read/indexed4.pcx", SUCCESS, 32, 32, 4, 1},
        {"kimageformats/read/mono.pcx", SUCCESS, 581, 400, 1, 1},
        {"kimageformats/read/dice_rgba.pcx", ERROR_FORMAT, 63, 47, 32, 0},
        {"kimageformats/write_format/Format_ARGB32.pcx", ERROR_FORMAT, 96, 96, 32, 0},
        {"netpbm-written/netpbm_16col_4planes_offset.pcx", SUCCESS, 200, 168, 4, 1},
        {"netpbm-written/netpbm_4col_2planes.pcx", SUCCESS, 320, 200, 2, 1},
        {"netpbm-written/netpbm_8col_3planes.pcx", SUCCESS, 239, 157, 4, 1},
        {"onyx_image/multipage.dcx", SUCCESS, 128, 128, 24, 3},
        {"pillow/hopper.dcx", SUCCESS, 128, 128, 24, 1},
        {"pillow/ossfuzz-4836216264589312.pcx", SUCCESS, 1, 1, 2, 1},
        {"pillow/p_4_planes.pcx", SUCCESS, 1, 1, 4, 1},
        {"pillow/pcx_overrun2.bin", SUCCESS, 256, 1, 2, 1},
        {"pillow/pil184.pcx", SUCCESS, 447, 144, 1, 1},
        {"twelvemonkeys/CGA_FSD.PCX", SUCCESS, 320, 200, 2, 1},
        {"twelvemonkeys/animals.pcx", SUCCESS, 239, 157, 4, 1},
        {"twelvemonkeys/input.dcx", SUCCESS, 70, 46, 24, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        InfoRun run = runInfo(fixture::corpusPath(c.file), 1);
        EXPECT_EQ(run.rc, c.rc);
        EXPECT_EQ(run.record.format, 1);
        EXPECT_EQ(run.record.width, c.width);
        EXPECT_EQ(run.record.height, c.height);
        EXPECT_EQ(run.record.bitsPerPixel, c.bitsPerPixel);
        // A refused page has no page numbers or size in its record, only the fill value.
        if (c.rc == SUCCESS) {
            EXPECT_EQ(run.record.totalPages, c.totalPages);
            EXPECT_EQ(run.record.pageNumber, 1);
            // The same padding to 4 bytes as above: 23 pixels of 24 bits are 552 bits, so 18 words
            // or 72 bytes a row.
            EXPECT_EQ(run.record.sizeInBytes,
                      (static_cast<uint32_t>(c.bitsPerPixel) * c.width + 31) / 32 * 4 * c.height);
        }
    }
}

TEST_F(Info, CorpusContainerPages)
{
    REQUIRE_CORPUS();
    // multipage.dcx: pages at 20, 50944 and 101868, each 128 x 128 at 24 bits.
    std::string path = fixture::corpusPath("onyx_image/multipage.dcx");
    // The first page starts at 20, well inside the space a full directory would take, so page
    // starts must come from the slots and not from DCX_DIRECTORY_SIZE.
    const int64_t starts[] = {20, 50944, 101868};
    // Page 4 goes one past the end and must give page 3, with the position at 101868 + 128 =
    // 101996.
    for (int32_t page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        InfoRun run = runInfo(path, page);
        ASSERT_EQ(run.rc, SUCCESS);
        int32_t expected = page > 3 ? 3 : page;
        EXPECT_EQ(run.record.pageNumber, expected);
        EXPECT_EQ(run.record.totalPages, 3);
        EXPECT_EQ(run.positionAfter, starts[expected - 1] + 128);
    }
}

}  // namespace
