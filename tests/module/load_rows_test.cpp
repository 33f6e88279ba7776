// The rows fltLoad delivers: callback arguments and row flags, the packed
// rows of every plane layout, rows past the end of the data, page numbers,
// the bitmap's fields, and malformed headers that must load safely.
#include "load_support.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;
using namespace loadtest;

TEST_F(LoadTest, CallbackArgumentsAndRowFlags)
{
    struct Case {
        int32_t height;
        std::vector<int32_t> flags;
    };
    // A middle row has 3; the first row adds 4 and the last adds 8. A page of one row is both
    // first and last: 3 + 4 + 8 = 15.
    const Case cases[] = {
        {1, {15}},
        {2, {7, 11}},
        {3, {7, 3, 11}},
        {5, {7, 3, 3, 3, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HeaderFields fields = fixture::headerFor(8, c.height, 1, 1);
        // Eight pixels of one bit need one byte, but each line is stored with two, so the lines
        // carry a byte of padding.
        MemoryFile file(fixture::page(fields, std::vector<Bytes>(c.height, Bytes{0xAA, 0x55})));
        TargetBitmap target(8, c.height, 1);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(recorder.rows.size(), static_cast<size_t>(c.height));
        for (int32_t i = 0; i < c.height; ++i) {
            const RowSeen& row = recorder.rows[i];
            // The recorder's address and the callback tag travel by separate arguments; checking
            // both shows that they are not swapped or dropped.
            EXPECT_EQ(row.userData, &recorder);
            EXPECT_EQ(row.bitmap, target.bitmap);
            EXPECT_EQ(row.flags, c.flags[i]);
            EXPECT_EQ(row.index, i);
            // Rows are handed over singly, so the index goes up by one with each call.
            EXPECT_EQ(row.count, 1);
            EXPECT_EQ(row.callbackArg, callbackTag());
        }
    }
}

TEST_F(LoadTest, EveryLayoutGivesItsPackedRows)
{
    struct Layout {
        uint8_t planes;
        uint8_t bits;
        // The depth of the bitmap to load into; 0 marks a layout that has to be refused.
        int32_t bitmapDepth;
    };
    // The bitmap's depth need not equal planes times bits: three planes of one bit go into 4 bits
    // per pixel, and eight planes of one bit into 24. Zero planes and zero bits are in the list
    // because they load as well.
    const Layout layouts[] = {
        {1, 1, 1},  {1, 2, 2},  {2, 1, 2},  {3, 1, 4},  {1, 3, 4},  {1, 4, 4},  {4, 1, 4},
        {1, 8, 8},  {2, 4, 0},  {4, 2, 24}, {8, 1, 24}, {3, 8, 24}, {1, 24, 24}, {4, 8, 24},
        {0, 8, 8},  {1, 0, 8},  {5, 1, 24}, {3, 2, 24},
    };
    // 13 is no multiple of 8, so a line of one-bit pixels ends inside its second byte and the
    // unused bits are compared too.
    const int32_t width = 13;
    const int rows = 3;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << int(layout.planes) << " planes of " << int(layout.bits)
                                        << " bits");
        HeaderFields fields = fixture::headerFor(width, rows, layout.bits, layout.planes);
        // Zero bits per pixel need no bytes for a line; 4 are given so that this layout has data
        // to deliver.
        if (fields.bytesPerLine == 0)
            fields.bytesPerLine = 4;
        size_t length = static_cast<size_t>(fields.bytesPerLine);
        // The product decides about the trailer: 4 x 2 and 8 x 1 get one just like 1 x 8, and so
        // does the refused 2 x 4, whose error then cannot come from the search for a trailer. Zero
        // planes make 0 and get none.
        int totalBits = layout.planes * layout.bits;
        // A header with zero planes still has one line read for each row, so the reference data
        // needs one as well.
        PageLines lines = pageLines(rows, std::max<int>(layout.planes, 1), length);
        // 256-colour pages end with their trailer.
        Bytes trailer = totalBits == 8 ? fixture::trailer(7) : Bytes{};
        MemoryFile file(fixture::page(fields, flatten(lines), trailer));
        if (layout.bitmapDepth == 0) {
            // Two planes of 4 bits: no sound merge, refused.
            TargetBitmap target(width, rows, 8);
            LoadCall call = loadCall(file.name.c_str(), target.bitmap);
            EXPECT_EQ(runLoad(call), ERROR_FORMAT);
            continue;
        }
        TargetBitmap target(width, rows, layout.bitmapDepth);
        Recorder recorder;
        // Keep the merged row whole, which the buffer handed over always holds.
        recorder.keepBytes = expectedRow(lines[0], totalBits).size();
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(recorder.rows.size(), static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            SCOPED_TRACE(r);
            Bytes expected = expectedRow(lines[r], totalBits);
            // The longer of the two lengths is compared. Where the bitmap's row is longer than the
            // merged data, the rest has to be zero; where it is shorter, the merged bytes past it
            // are still checked.
            size_t compared = std::max<size_t>(expected.size(), target.bitmap->bytesPerLine);
            expectRowIs(recorder.rows[r].data, expected, compared);
        }
    }
}

TEST_F(LoadTest, ReferenceBitmapReceivesTheRows)
{
    HeaderFields fields = fixture::headerFor(20, 4, 8, 1);
    PageLines lines = pageLines(4, 1, static_cast<size_t>(fields.bytesPerLine));
    MemoryFile file(fixture::page(fields, flatten(lines), fixture::trailer(9)));
    TargetBitmap target(20, 4, 8);
    // No recorder is given, so the rows go to the reference kernel's own bitmap and are read back
    // from there.
    LoadCall call = loadCall(file.name.c_str(), target.bitmap);
    ASSERT_EQ(runLoad(call), SUCCESS);
    EXPECT_EQ(rkBitmapRowsDelivered(target.bitmap), 4);
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = rkBitmapRow(target.bitmap, r);
        // Ends the test before 20 bytes are copied from a row that is not there.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 20), Bytes(lines[r][0].begin(), lines[r][0].begin() + 20));
    }
    EXPECT_EQ(target.bitmap->colorCount, 256);
    EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(fixture::trailer(9)));
}

TEST_F(LoadTest, RowsPastTheEndOfTheDataAreZero)
{
    // Three rows of data, three planes; the bitmap asks for eight rows.
    HeaderFields fields = fixture::headerFor(16, 3, 1, 3);
    // 16 pixels of one bit make 2 bytes for each plane line.
    size_t length = static_cast<size_t>(fields.bytesPerLine);
    PageLines lines = pageLines(3, 3, length);
    Bytes whole = fixture::page(fields, flatten(lines));
    // Cut in the middle of row 2's second plane as well.
    Bytes cut = fixture::header(fields);
    // Rows 0 and 1 go in complete. Each plane line is coded by itself, so no run crosses from one
    // line to the next and the cut can fall exactly between two of them.
    for (int r = 0; r < 2; ++r)
        for (const Bytes& plane : lines[r]) {
            Bytes packed = fixture::rleEncode(plane);
            cut.insert(cut.end(), packed.begin(), packed.end());
        }
    // This is the row with index 2, the third and last one of the page.
    Bytes secondRowFirstPlane = fixture::rleEncode(lines[2][0]);
    cut.insert(cut.end(), secondRowFirstPlane.begin(), secondRowFirstPlane.end());
    // Masking clears the two top bits, so the byte is read as a literal and not as a run count
    // waiting for its value. The expected row below applies the same mask.
    cut.push_back(lines[2][1][0] & PCX_RUN_COUNT_MASK);  // one literal of plane 1

    for (const Bytes* bytes : {&whole, &cut}) {
        SCOPED_TRACE(bytes == &whole ? "whole" : "cut");
        MemoryFile file(*bytes);
        // Eight rows are asked for though the header covers three: the bitmap's height, not the
        // page's, sets how many are delivered.
        TargetBitmap target(16, 8, 4);
        Recorder recorder;
        // Three planes merge into 4 bits per pixel, so 16 pixels fill 8 bytes, four times the 2
        // bytes of a plane line.
        recorder.keepBytes = 4 * length;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(recorder.rows.size(), 8u);
        for (int r = 0; r < 8; ++r) {
            SCOPED_TRACE(r);
            // Starting from zeros gives the expectation for every row and plane that the data does
            // not reach.
            std::vector<Bytes> planes(3, Bytes(length, 0));
            if (r < 2 || (r == 2 && bytes == &whole)) {
                planes = lines[r];
            } else if (r == 2) {
                // Row 2 of the cut page keeps what was decoded before the end: plane 0 in full and
                // the first byte of plane 1. The second byte of plane 1 and all of plane 2 stay
                // zero.
                planes[0] = lines[2][0];
                planes[1][0] = lines[2][1][0] & PCX_RUN_COUNT_MASK;
            }
            expectRowIs(recorder.rows[r].data, referenceMerge(planes, 3), 4 * length);
            // The rows the data did not fill are flagged: from row 3 of the
            // whole page, from row 2, where the data ends, of the cut one.
            const int firstTruncated = bytes == &whole ? 3 : 2;
            // The truncation flag is added to the usual ones and replaces none: the last row still
            // carries its last-row flag when it had no data.
            EXPECT_EQ(recorder.rows[r].flags,
                      wholeRowFlags(r, 8) | (r >= firstTruncated ? LINE_FLAG_TRUNCATED : 0));
        }
    }
}

TEST_F(LoadTest, TruncationSweepNeverFails)
{
    HeaderFields fields = fixture::headerFor(24, 4, 8, 1);
    PageLines lines = pageLines(4, 1, static_cast<size_t>(fields.bytesPerLine));
    Bytes whole = fixture::page(fields, flatten(lines), fixture::trailer(4));
    // From 128, the smallest size with a whole header, the steps of 7 reach 765 and then 772, so
    // both sides of the limit of 769 are tried.
    for (size_t size = 128; size <= whole.size(); size += 7) {
        SCOPED_TRACE(size);
        rkReset();
        MemoryFile file(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
        TargetBitmap target(24, 4, 8);
        LoadCall call = loadCall(file.name.c_str(), target.bitmap);
        int32_t rc = runLoad(call);
        // Below 769 bytes the trailer's position lies before the file's start.
        EXPECT_EQ(rc, size < 769 ? ERROR_SEEK : SUCCESS);
        // The trailer is looked for after the bitmap has been changed, so a failed seek costs one
        // release. From 769 bytes on, rows cut short are no error and nothing is released.
        EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), rc == SUCCESS ? 0 : 1);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
}

TEST_F(LoadTest, PageNumbersAreClampedAndTheRequestKept)
{
    // Three one-row pages told apart by their first byte.
    std::vector<Bytes> pages;
    // The number goes into the pixels and into the trailer, so a row from one page with the
    // palette of another would show.
    for (uint8_t i = 1; i <= 3; ++i)
        pages.push_back(fixture::page(fixture::headerFor(4, 1, 8, 1), {Bytes{i, i, i, i}},
                                      fixture::trailer(i)));
    Bytes container = fixture::dcx(pages);
    Bytes plain = pages[1];
    struct Case {
        const Bytes* bytes;
        int32_t asked;
        uint8_t firstByte;
    };
    // Requests of 0 and below give the first page, those past the end the last: 5 and 65535 both
    // give page 3. A plain file has one page, which is delivered whatever is asked; here it holds
    // the bytes of page 2.
    const Case cases[] = {
        {&container, 1, 1}, {&container, 2, 2},  {&container, 3, 3},     {&container, 0, 1},
        {&container, -1, 1}, {&container, 5, 3}, {&container, 65535, 3}, {&plain, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        MemoryFile file(*c.bytes);
        TargetBitmap target(4, 1, 8);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.pageNumber = c.asked;
        ASSERT_EQ(runLoad(call), SUCCESS);  // runLoad checks the page options are unchanged
        ASSERT_EQ(recorder.rows.size(), 1u);
        EXPECT_EQ(recorder.rows[0].data[0], c.firstByte);
        // Inside a container the trailer stands at the end of its page, not of the file. Pages 1
        // and 2 would get the palette of page 3 if it were taken from the end of the file.
        EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(fixture::trailer(c.firstByte)));
    }
}

TEST_F(LoadTest, BitmapFieldsAreSetFromTheHeader)
{
    struct Case {
        int32_t orderBefore;
        int32_t orderAfter;
        int16_t hDpi;
        int16_t vDpi;
    };
    // An order of 1 is kept, and 0, 2 and -1 all end as 0. The resolutions include -1 and both
    // ends of the 16-bit range, which must arrive with their sign.
    const Case cases[] = {
        {1, 1, 300, 300}, {0, 0, -1, 72}, {2, 0, -32768, 32767}, {-1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderBefore);
        HeaderFields fields = fixture::headerFor(8, 2, 1, 1);
        fields.hDpi = c.hDpi;
        fields.vDpi = c.vDpi;
        MemoryFile file(fixture::page(fields, {Bytes{1, 2}, Bytes{3, 4}}));
        TargetBitmap target(8, 2, 1);
        // Set before the load, because the load works from the value it finds and not from the
        // header.
        target.bitmap->order = c.orderBefore;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap);
        ASSERT_EQ(runLoad(call), SUCCESS);
        EXPECT_EQ(target.bitmap->order, c.orderAfter);
        EXPECT_EQ(target.bitmap->rowOrder, 1);
        EXPECT_EQ(target.bitmap->xResolution, c.hDpi);
        EXPECT_EQ(target.bitmap->yResolution, c.vDpi);
        // One plane of one bit has two colours.
        EXPECT_EQ(target.bitmap->colorCount, 2);
    }
}

TEST_F(LoadTest, BitmapOfHeightZeroGetsItsFieldsButNoRow)
{
    HeaderFields fields = fixture::headerFor(4, 3, 8, 1);
    fields.hDpi = 200;
    MemoryFile file(fixture::page(fields, {Bytes{1, 2, 3, 4}}, fixture::trailer(5)));
    TargetBitmap target(4, 1, 8);
    // The bitmap is created with one row and then set to height 0, so it is otherwise complete and
    // the load reaches its end without calling the callback.
    target.bitmap->height = 0;
    Recorder recorder;
    LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
    EXPECT_EQ(runLoad(call), SUCCESS);
    EXPECT_TRUE(recorder.rows.empty());
    EXPECT_EQ(target.bitmap->xResolution, 200);
    EXPECT_EQ(target.bitmap->rowOrder, 1);
    EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(fixture::trailer(5)));
}

// The version plays no part in a load; the encoding says how the plane lines
// are stored: as they stand for 0, run-length coded for every other value.
TEST_F(LoadTest, VersionIsNotTestedAndEncodingChoosesTheCoding)
{
    for (int version : {0, 6, 9, 255}) {
        // 0 is the stored form; 2, 7 and 255 have to behave just like 1.
        for (int encoding : {0, 1, 2, 7, 255}) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", encoding " << encoding);
            HeaderFields fields = fixture::headerFor(8, 1, 8, 1);
            fields.version = static_cast<uint8_t>(version);
            fields.encoding = static_cast<uint8_t>(encoding);
            // Bytes of 0xC0 and more among them, which the two codings read apart.
            Bytes line = lineBytes(8, 0, 0);
            // Only encoding 0 gets the bytes as they stand. A load that picked the other decoder
            // would take bytes of 0xC0 and more for run counts, or run counts for pixels, and the
            // row would differ.
            Bytes bytes = encoding == 0 ? fixture::storedPage(fields, {line}, fixture::trailer(2))
                                        : fixture::page(fields, {line}, fixture::trailer(2));
            MemoryFile file(bytes);
            TargetBitmap target(8, 1, 8);
            Recorder recorder;
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            ASSERT_EQ(runLoad(call), SUCCESS);
            ASSERT_EQ(recorder.rows.size(), 1u);
            expectRowIs(recorder.rows[0].data, line, 8);
            // One row that is first, last and whole: 15, without the truncation flag.
            EXPECT_EQ(recorder.rows[0].flags, 15);
            EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(fixture::trailer(2)));
        }
    }
}

TEST_F(LoadTest, InputBufferSizeDoesNotChangeTheRows)
{
    HeaderFields fields = fixture::headerFor(40, 6, 1, 4);
    PageLines lines = pageLines(6, 4, static_cast<size_t>(fields.bytesPerLine));
    // Long runs that the fixture's coder writes as 63-byte pieces.
    for (auto& row : lines)
        std::fill(row[1].begin(), row[1].end(), 0xC3);
    MemoryFile file(fixture::page(fields, flatten(lines)));
    std::vector<Bytes> reference;
    // 65536 comes first because it holds the whole file at once. The rows of that load become the
    // reference, before the small sizes force refills in the middle of lines and runs.
    for (uint32_t size : {65536u, 1u, 2u, 3u, 5u, 128u, 4096u}) {
        SCOPED_TRACE(size);
        TargetBitmap target(40, 6, 4);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.readBufferSize = size;
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(recorder.rows.size(), 6u);
        std::vector<Bytes> got;
        for (const RowSeen& row : recorder.rows)
            got.push_back(row.data);
        if (reference.empty()) {
            reference = got;
            // The reference is itself checked against the merge of the source lines; without this,
            // all sizes could agree on the same wrong rows.
            for (int r = 0; r < 6; ++r)
                expectRowIs(got[r], referenceMerge(lines[r], 4), got[r].size());
        } else {
            EXPECT_EQ(got, reference);
        }
    }
}

// Headers that claim what the data or the buffers cannot back: each loads,
// every row the kernel reads lies inside the module's buffers (the reference
// kernel copies the bitmap's bytesPerLine bytes of each), nothing leaks.
TEST_F(LoadTest, MalformedHeadersLoadSafely)
{
    struct Case {
        const char* what;
        uint8_t planes;
        uint8_t bits;
        // Signed, as zero and negative lengths are among the cases.
        int16_t bytesPerLine;
        int32_t bitmapWidth;
        int32_t bitmapDepth;
        uint32_t readBufferSize;
    };
    const Case cases[] = {
        {"window 30000, bytes per line 2, four planes", 4, 1, 2, 30000, 4, 4096},
        {"window 30000, one plane of 8 bits, bytes per line 2", 1, 8, 2, 30000, 8, 4096},
        {"bytes per line 0, one plane", 1, 8, 0, 50, 8, 4096},
        {"bytes per line 0, three planes", 3, 8, 0, 50, 24, 4096},
        {"bytes per line -2, one plane", 1, 8, -2, 50, 8, 4096},
        {"bytes per line -32768, four planes", 4, 1, -32768, 50, 4, 4096},
        {"bytes per line -1, two planes of one bit", 2, 1, -1, 50, 2, 4096},
        {"255 planes of 1 bit", 255, 1, 6, 40, 24, 4096},
        {"255 planes of 255 bits", 255, 255, 32767, 40, 24, 64},
        {"bytes per line 32767, one plane", 1, 8, 32767, 40, 8, 64},
        {"bytes per line 32767, four planes", 4, 1, 32767, 40, 4, 64},
        {"zero planes", 0, 8, 10, 40, 8, 4096},
        {"one plane of 24 bits", 1, 24, 6, 40, 24, 4096},
        {"input buffer of 0 bytes", 3, 8, 8, 40, 24, 0},
    };
    for (const Case& c : cases) {
        for (uint8_t encoding : {uint8_t{1}, uint8_t{0}}) {
            SCOPED_TRACE(testing::Message() << c.what << (encoding == 0 ? ", stored" : ", run-length"));
            rkReset();
            // Filled in by hand and not through headerFor, which would derive a length that fits
            // the width; here the two are meant to disagree.
            HeaderFields fields;
            fields.encoding = encoding;
            fields.planeCount = c.planes;
            fields.bitsPerPixel = c.bits;
            fields.bytesPerLine = c.bytesPerLine;
            fields.xMax = static_cast<int16_t>(c.bitmapWidth - 1);
            // Rows 0 to 4 make 5, the same as the bitmap's height.
            fields.yMax = 4;
            // Raw bytes full of long runs, enough that a 256-colour page's trailer
            // position lies inside the file.
            Bytes bytes = fixture::header(fields);
            // The bytes start 0xC1, 0xE6, 0x0B and so mix run counts and literals. With the
            // 128-byte header the file has 1128 bytes, which puts a trailer of 769 bytes at 359.
            for (size_t i = 0; i < 1000; ++i)
                bytes.push_back(static_cast<uint8_t>(i * 37 + 0xC1));
            MemoryFile file(bytes);
            TargetBitmap target(c.bitmapWidth, 5, c.bitmapDepth);
            Recorder recorder;
            // Makes the recorder pass each row on to the reference kernel, so that its copy really
            // reads the full length of the row.
            recorder.storeInBitmap = true;
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            call.readBufferSize = c.readBufferSize;
            EXPECT_EQ(runLoad(call), SUCCESS);
            // All five rows arrive even where one row claims far more than the file holds, such as
            // 255 planes of 32767 bytes.
            EXPECT_EQ(recorder.rows.size(), 5u);
            if (c.bytesPerLine <= 0 || c.readBufferSize == 0) {
                // Nothing decoded: every byte of every row is zero. Rows that need
                // no data are whole; with no buffer to read into, none is filled.
                const bool truncated = c.bytesPerLine > 0;
                for (size_t r = 0; r < recorder.rows.size(); ++r) {
                    const RowSeen& row = recorder.rows[r];
                    // As many zero bytes as the row has bytes means that nothing else is in it.
                    EXPECT_EQ(std::count(row.data.begin(), row.data.end(), 0),
                              static_cast<long>(row.data.size()));
                    EXPECT_EQ(row.flags, wholeRowFlags(static_cast<int32_t>(r), 5) |
                                             (truncated ? LINE_FLAG_TRUNCATED : 0));
                }
            }
            EXPECT_EQ(rkOutstandingBlocks(), 0);
            EXPECT_EQ(rkOpenHandles(), 0);
        }
    }
}

TEST_F(LoadTest, WideBitmapRowsAreZeroBeyondTheMergedData)
{
    // Bytes per line 2 with four planes merges into 8 bytes; the kernel reads
    // 15000 bytes of each row, which must all be there and zero after the 8.
    HeaderFields fields = fixture::headerFor(16, 2, 1, 4);
    // Set after headerFor has derived 2 bytes per line from a width of 16, so the header claims
    // 30000 pixels without the data for them.
    fields.xMax = 29999;
    PageLines lines = pageLines(2, 4, 2);
    MemoryFile file(fixture::page(fields, flatten(lines)));
    TargetBitmap target(30000, 2, 4);
    Recorder recorder;
    LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
    ASSERT_EQ(runLoad(call), SUCCESS);
    ASSERT_EQ(recorder.rows.size(), 2u);
    for (int r = 0; r < 2; ++r)
        expectRowIs(recorder.rows[r].data, referenceMerge(lines[r], 4), 15000);
}

}  // namespace

namespace {

// Sizes of the blocks the last logged load allocated.
std::vector<int64_t> loggedAllocSizes()
{
    std::vector<int64_t> sizes;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call;
        rkLogGet(i, &call);
        // For an allocation the log's count is the size in bytes that was asked for.
        if (call.kind == RK_CALL_ALLOC)
            sizes.push_back(call.count);
    }
    return sizes;
}

// Hands blocks of these sizes back to the allocator full of 0xEE, so that a
// buffer the load did not clear would likely show them in its rows.
void dirtyFreedMemory(const std::vector<int64_t>& sizes)
{
    // All blocks are held together before any is freed; taken one by one, the same memory could
    // come back for several sizes and leave the rest undirtied.
    std::vector<void*> blocks;
    for (int64_t size : sizes) {
        void* block = kernelAlloc(static_cast<uint32_t>(size));
        // On failure this leaves only the helper, and the calling test goes on to its second load.
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xEE, static_cast<size_t>(size));
        blocks.push_back(block);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        kernelFree(*it);
}

TEST_F(LoadTest, RowsCarryNoStaleMemory)
{
    struct Case {
        const char* what;
        uint8_t planes;
        uint8_t bits;
        int32_t bitmapWidth;
        int32_t bitmapDepth;
    };
    // The pages are all 4 pixels wide and the bitmaps much wider, so most of each row has no data
    // behind it. For the first case, 4 of 64 pixels come from the page.
    const Case cases[] = {
        {"one plane narrower than the bitmap", 1, 8, 64, 8},
        {"four planes narrower than the bitmap", 4, 1, 200, 4},
        {"three planes of 8 bits", 3, 8, 50, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFields fields = fixture::headerFor(4, 3, c.bits, c.planes);
        int32_t totalBits = c.planes * c.bits;
        PageLines lines = pageLines(3, c.planes, static_cast<size_t>(fields.bytesPerLine));
        Bytes trailer = totalBits == 8 ? fixture::trailer(1) : Bytes{};
        MemoryFile file(fixture::page(fields, flatten(lines), trailer));
        TargetBitmap target(c.bitmapWidth, 3, c.bitmapDepth);
        // The first load has no recorder; it serves only to log which block sizes this page and
        // bitmap need.
        LoadCall call = loadCall(file.name.c_str(), target.bitmap);

        rkLogEnable(1);
        rkLogClear();
        ASSERT_EQ(runLoad(call), SUCCESS);
        rkLogEnable(0);
        // The same request follows with the same sizes, so its buffers are likely to be cut from
        // the memory just filled.
        dirtyFreedMemory(loggedAllocSizes());

        Recorder recorder;
        call.recorder = &recorder;
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(recorder.rows.size(), 3u);
        // The comparison runs over the bitmap's full row, past the merged data, where bytes of
        // 0xEE would stand in place of the zeros expected.
        for (int r = 0; r < 3; ++r)
            expectRowIs(recorder.rows[r].data, expectedRow(lines[r], totalBits),
                        static_cast<size_t>(target.bitmap->bytesPerLine));
    }
}

}  // namespace
