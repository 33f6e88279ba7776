// Pages whose data ends before their last row: every row is still delivered,
// zero where the data is missing, the load still returns 1, and the rows the
// data did not fill carry LINE_FLAG_TRUNCATED, from the row where the data
// ended on. A page whose data covers every row gets exactly the usual flags.
#include "load_support.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;
using namespace loadtest;

constexpr int ROWS = 5;
constexpr int32_t WIDTH = 40;
constexpr uint8_t MARKER_OF_SEVEN = 0xC7;

// Where a page's data ends: inside plane line `plane` of row `row`, after
// `kept` of its bytes, optionally followed by a run marker whose value byte
// is missing. A row of ROWS is no cut at all.
struct Cut {
    int row;
    int plane;
    size_t kept;
    bool markerWithoutValue;
};

constexpr Cut NO_CUT = {ROWS, 0, 0, false};

// The page's header and its plane lines up to the cut, each run-length
// coded or stored as the header's encoding says.
Bytes cutPage(const HeaderFields& fields, const PageLines& lines, const Cut& cut)
{
    const bool stored = fields.encoding == 0;
    Bytes bytes = fixture::header(fields);
    auto append = [&](const Bytes& line) {
        Bytes coded = stored ? line : fixture::rleEncode(line);
        bytes.insert(bytes.end(), coded.begin(), coded.end());
    };
    for (int r = 0; r < static_cast<int>(lines.size()); ++r)
        for (int p = 0; p < static_cast<int>(lines[r].size()); ++p) {
            const Bytes& line = lines[r][p];
            if (r == cut.row && p == cut.plane) {
                append(Bytes(line.begin(), line.begin() + static_cast<long>(cut.kept)));
                if (cut.markerWithoutValue)
                    bytes.push_back(MARKER_OF_SEVEN);
                return bytes;
            }
            append(line);
        }
    return bytes;
}

// The plane lines a load of the cut page decodes: zero from the cut on.
PageLines linesUpToTheCut(PageLines lines, const Cut& cut)
{
    for (int r = 0; r < static_cast<int>(lines.size()); ++r)
        for (int p = 0; p < static_cast<int>(lines[r].size()); ++p) {
            const bool beyond = r > cut.row || (r == cut.row && p > cut.plane);
            const size_t from = beyond ? 0 : (r == cut.row && p == cut.plane ? cut.kept : lines[r][p].size());
            std::fill(lines[r][p].begin() + static_cast<long>(from), lines[r][p].end(), 0);
        }
    return lines;
}

// The rows of the page, each as expected, flagged as truncated from
// firstTruncated on.
void expectRows(const Recorder& recorder, const PageLines& expected, int32_t totalBits,
                size_t bytesPerRow, int firstTruncated)
{
    ASSERT_EQ(recorder.rows.size(), expected.size());
    const int rows = static_cast<int>(expected.size());
    for (int r = 0; r < rows; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        expectRowIs(recorder.rows[r].data, expectedRow(expected[r], totalBits), bytesPerRow);
        EXPECT_EQ(recorder.rows[r].flags, wholeRowFlags(r, rows) | (r >= firstTruncated ? LINE_FLAG_TRUNCATED : 0));
    }
}

struct Layout {
    uint8_t planes;
    uint8_t bits;
    int32_t bitmapDepth;
};

constexpr Layout ONE_BIT = {1, 1, 1};
constexpr Layout FOUR_PLANES = {4, 1, 4};
constexpr Layout THREE_BYTE_PLANES = {3, 8, 24};

// Bytes of each delivered row compared: the merged row or the bitmap's row, the longer.
size_t comparedBytes(const Layout& layout, const PageLines& lines, const BitmapDescriptor* bitmap)
{
    return std::max<size_t>(expectedRow(lines[0], layout.planes * layout.bits).size(),
                            static_cast<size_t>(bitmap->bytesPerLine));
}

TEST_F(LoadTest, TruncatedRowsAreFlaggedFromTheRowWhereTheDataEnds)
{
    struct Case {
        const char* what;
        Layout layout;
        bool stored;
        Cut cut;
        int firstTruncated;
    };
    const size_t oneBitLine = 6;  // 40 pixels of 1 bit, rounded up to even
    const Case cases[] = {
        {"whole page", ONE_BIT, false, NO_CUT, ROWS},
        {"inside a run", ONE_BIT, false, {2, 0, 3, true}, 2},
        {"inside a line, after a code", ONE_BIT, false, {2, 0, 5, false}, 2},
        {"between rows", ONE_BIT, false, {3, 0, 0, false}, 3},
        {"before the first row", ONE_BIT, false, {0, 0, 0, false}, 0},
        {"one byte short of the last row", ONE_BIT, false, {4, 0, oneBitLine - 1, false}, 4},
        {"four planes, whole page", FOUR_PLANES, false, NO_CUT, ROWS},
        {"four planes, inside a run of plane 2", FOUR_PLANES, false, {1, 2, 1, true}, 1},
        {"four planes, between rows", FOUR_PLANES, false, {2, 0, 0, false}, 2},
        {"four planes, inside the last plane", FOUR_PLANES, false, {3, 3, 1, false}, 3},
        {"three planes of 8 bits, inside a run of plane 1", THREE_BYTE_PLANES, false, {2, 1, 4, true}, 2},
        {"stored, whole page", ONE_BIT, true, NO_CUT, ROWS},
        {"stored, inside a line", ONE_BIT, true, {2, 0, 5, false}, 2},
        {"stored, between rows", ONE_BIT, true, {3, 0, 0, false}, 3},
        {"stored, before the first row", ONE_BIT, true, {0, 0, 0, false}, 0},
        {"stored four planes, inside plane 2", FOUR_PLANES, true, {1, 2, 1, false}, 1},
        {"stored three planes of 8 bits, whole page", THREE_BYTE_PLANES, true, NO_CUT, ROWS},
        {"stored three planes of 8 bits, inside plane 1", THREE_BYTE_PLANES, true, {2, 1, 4, false}, 2},
    };
    for (const Case& c : cases) {
        const Layout& layout = c.layout;
        HeaderFields fields = fixture::headerFor(WIDTH, ROWS, layout.bits, layout.planes);
        fields.encoding = c.stored ? 0 : 1;
        PageLines lines = pageLines(ROWS, layout.planes, static_cast<size_t>(fields.bytesPerLine));
        MemoryFile file(cutPage(fields, lines, c.cut));
        for (uint32_t readBufferSize : {1u, 4096u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer " << readBufferSize);
            TargetBitmap target(WIDTH, ROWS, layout.bitmapDepth);
            Recorder recorder;
            recorder.keepBytes = expectedRow(lines[0], layout.planes * layout.bits).size();
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            call.readBufferSize = readBufferSize;
            ASSERT_EQ(runLoad(call), SUCCESS);
            EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
            expectRows(recorder, linesUpToTheCut(lines, c.cut), layout.planes * layout.bits,
                       comparedBytes(layout, lines, target.bitmap), c.firstTruncated);
        }
    }
}

// A run fills the lines it reaches, across rows: the row in which the data
// ends inside it is truncated; a run that goes on past the last row covers
// every row.
TEST_F(LoadTest, ARunAcrossRowsCoversWhatItReaches)
{
    struct Case {
        const char* what;
        uint8_t marker;
        size_t runBytes;
        int firstTruncated;
    };
    const Case cases[] = {
        {"run ending inside the last row", 0xD4, 20, 2},
        {"run ending with the last row", 0xD8, 24, 3},
        {"run going on past the last row", 0xFF, 24, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFields fields = fixture::headerFor(64, 3, 1, 1);  // 8 bytes a row
        Bytes bytes = fixture::header(fields);
        bytes.push_back(c.marker);
        bytes.push_back(0x41);
        MemoryFile file(bytes);
        TargetBitmap target(64, 3, 1);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        ASSERT_EQ(runLoad(call), SUCCESS);
        PageLines expected(3);
        for (size_t r = 0; r < 3; ++r) {
            Bytes line(8, 0);
            for (size_t x = 0; x < 8 && 8 * r + x < c.runBytes; ++x)
                line[x] = 0x41;
            expected[r].push_back(line);
        }
        expectRows(recorder, expected, 1, 8, c.firstTruncated);
    }
}

// Cut inside the 256-colour trailer, the rows are whole and unflagged. The
// trailer after the data is incomplete, so the palette is looked for where
// a whole trailer would end at the page's end: inside the image data here,
// where no marker stands, so the grey ramp (i, i, i). A page that ends less
// than 769 bytes into the file has no such place: ERROR_SEEK, as for any
// 256-colour page that short.
TEST_F(LoadTest, CutInsideTheTrailerLeavesTheRowsWholeAndThePaletteGrey)
{
    Bytes greyRamp(1024, 0);
    for (size_t i = 0; i < 256; ++i)
        greyRamp[4 * i] = greyRamp[4 * i + 1] = greyRamp[4 * i + 2] = static_cast<uint8_t>(i);
    for (bool stored : {false, true})
        for (int rows : {30, 3}) {
            SCOPED_TRACE(testing::Message() << (stored ? "stored, " : "run-length, ") << rows << " rows");
            HeaderFields fields = fixture::headerFor(WIDTH, rows, 8, 1);
            fields.encoding = stored ? 0 : 1;
            PageLines lines = pageLines(rows, 1, WIDTH);
            Bytes bytes = cutPage(fields, lines, NO_CUT);
            const Bytes trailer = fixture::trailer(5);
            bytes.insert(bytes.end(), trailer.begin(), trailer.begin() + 300);
            const bool farEnough = bytes.size() >= 769;
            if (farEnough) {
                ASSERT_NE(bytes[bytes.size() - 769], 0x0C) << "a marker where the fallback looks";
            }
            MemoryFile file(bytes);
            TargetBitmap target(WIDTH, rows, 8);
            Recorder recorder;
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            if (!farEnough) {
                EXPECT_EQ(runLoad(call), ERROR_SEEK);
                EXPECT_TRUE(recorder.rows.empty());
                EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 1);
                continue;
            }
            ASSERT_EQ(runLoad(call), SUCCESS);
            expectRows(recorder, lines, 8, WIDTH, rows);
            EXPECT_EQ(paletteOf(target.bitmap), greyRamp);
        }
}

// Cut inside the header, a page is refused as no PCX page: no rows, the
// bitmap untouched. A container page whose extent ends within its 128
// header bytes is refused the same way, though the file goes on with the
// next page's bytes.
TEST_F(LoadTest, CutInsideTheHeaderIsAFormatError)
{
    HeaderFields fields = fixture::headerFor(WIDTH, ROWS, 1, 1);
    PageLines lines = pageLines(ROWS, 1, static_cast<size_t>(fields.bytesPerLine));
    const Bytes whole = fixture::page(fields, flatten(lines));
    const Bytes plainCut(whole.begin(), whole.begin() + 60);
    const Bytes container = fixture::dcx({whole, Bytes(whole.begin(), whole.begin() + 100), whole});
    struct Case {
        const char* what;
        const Bytes& bytes;
        int32_t page;
    };
    const Case cases[] = {
        {"plain file of 60 bytes", plainCut, 1},
        {"container page of 100 bytes", container, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file(c.bytes);
        TargetBitmap target(WIDTH, ROWS, 1);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.pageNumber = c.page;
        EXPECT_EQ(runLoad(call), ERROR_FORMAT);
        EXPECT_TRUE(recorder.rows.empty());
        EXPECT_TRUE(target.untouched());
        EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
    }
    // The pages around the cut one load whole.
    MemoryFile file(container);
    for (int32_t page : {1, 3}) {
        SCOPED_TRACE(page);
        TargetBitmap target(WIDTH, ROWS, 1);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.pageNumber = page;
        ASSERT_EQ(runLoad(call), SUCCESS);
        expectRows(recorder, lines, 1, static_cast<size_t>(target.bitmap->bytesPerLine), ROWS);
    }
}

// A container page cut short before the next page: its data ends at the
// next page's offset, so the next page's bytes are not decoded as its rows;
// its rows are flagged from the row where its data ends. The pages around
// it load whole.
TEST_F(LoadTest, ContainerPageCutShortStopsAtTheNextPage)
{
    struct Case {
        const char* what;
        Layout layout;
        bool stored;
        Cut cut;
        int firstTruncated;
    };
    const Case cases[] = {
        {"run-length, one plane", ONE_BIT, false, {2, 0, 5, false}, 2},
        {"run-length, three planes", THREE_BYTE_PLANES, false, {1, 1, 4, true}, 1},
        {"stored, one plane", ONE_BIT, true, {2, 0, 5, false}, 2},
        {"stored, three planes", THREE_BYTE_PLANES, true, {3, 2, 0, false}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout& layout = c.layout;
        const int32_t totalBits = layout.planes * layout.bits;
        HeaderFields fields = fixture::headerFor(WIDTH, ROWS, layout.bits, layout.planes);
        fields.encoding = c.stored ? 0 : 1;
        const size_t lineLength = static_cast<size_t>(fields.bytesPerLine);
        PageLines lines = pageLines(ROWS, layout.planes, lineLength);
        PageLines otherLines(ROWS);
        for (int r = 0; r < ROWS; ++r)
            for (int p = 0; p < layout.planes; ++p)
                otherLines[r].push_back(lineBytes(lineLength, r + 20, p));
        const Bytes container = fixture::dcx(
            {cutPage(fields, otherLines, NO_CUT), cutPage(fields, lines, c.cut), cutPage(fields, otherLines, NO_CUT)});
        MemoryFile file(container);
        for (int32_t page : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "page " << page);
            TargetBitmap target(WIDTH, ROWS, layout.bitmapDepth);
            Recorder recorder;
            recorder.keepBytes = expectedRow(lines[0], totalBits).size();
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            call.pageNumber = page;
            ASSERT_EQ(runLoad(call), SUCCESS);
            const size_t compared = comparedBytes(layout, lines, target.bitmap);
            if (page == 2)
                expectRows(recorder, linesUpToTheCut(lines, c.cut), totalBits, compared, c.firstTruncated);
            else
                expectRows(recorder, otherLines, totalBits, compared, ROWS);
        }
    }
}

}  // namespace
