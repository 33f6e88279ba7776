// Pages whose header gives encoding 0: plane lines stored as they stand,
// loaded row by row through every plane layout, and the 256-colour trailer
// right after such a page's data.
#include "load_support.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;
using namespace loadtest;

// Each layout's page is written once and loaded with three read buffer sizes, which must all give
// the same rows. The expected rows come from the tests' own plane merge, so the loader is not
// compared with itself.
TEST_F(LoadTest, StoredPagesOfEveryLayoutGiveTheirRows)
{
    struct Layout {
        uint8_t planes;
        uint8_t bits;
        int32_t bitmapDepth;
    };
    // Three 1-bit planes make 3-bit pixels, but their target is a 4-bit bitmap: the merge gives
    // each pixel a nibble whose top bit stays 0.
    const Layout layouts[] = {
        {1, 1, 1}, {1, 2, 2}, {2, 1, 2}, {3, 1, 4}, {1, 4, 4}, {4, 1, 4}, {1, 8, 8}, {3, 8, 24}, {1, 24, 24},
    };
    const int32_t width = 21;
    const int rows = 4;
    for (const Layout& layout : layouts) {
        const int totalBits = layout.planes * layout.bits;
        HeaderFields fields = fixture::headerFor(width, rows, layout.bits, layout.planes);
        PageLines lines = pageLines(rows, layout.planes, static_cast<size_t>(fields.bytesPerLine));
        // Of these layouts only the single 8-bit plane gets a palette trailer; the others end with
        // their image data.
        Bytes trailer = totalBits == 8 ? fixture::trailer(6) : Bytes{};
        MemoryFile file(fixture::storedPage(fields, flatten(lines), trailer));
        for (uint32_t readBufferSize : {1u, 7u, 4096u}) {
            SCOPED_TRACE(testing::Message() << int(layout.planes) << " planes of " << int(layout.bits)
                                            << " bits, buffer " << readBufferSize);
            TargetBitmap target(width, rows, layout.bitmapDepth);
            Recorder recorder;
            // A merged row can be longer than the bitmap's row: four 1-bit planes of 4 bytes merge
            // to 16 bytes, while 21 pixels at 4 bits fill only 11. Without this the recorder could
            // drop the tail compared below.
            recorder.keepBytes = expectedRow(lines[0], totalBits).size();
            LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
            call.readBufferSize = readBufferSize;
            ASSERT_EQ(runLoad(call), SUCCESS);
            // Must stop the test on a mismatch, since the loop below indexes the recorded rows.
            ASSERT_EQ(recorder.rows.size(), static_cast<size_t>(rows));
            for (int r = 0; r < rows; ++r) {
                SCOPED_TRACE(r);
                Bytes expected = expectedRow(lines[r], totalBits);
                // Where the bitmap's row is the longer one, the bytes past the expected data must
                // be zero.
                expectRowIs(recorder.rows[r].data, expected,
                            std::max<size_t>(expected.size(), target.bitmap->bytesPerLine));
                // For four rows the flags are 7, 3, 3 and 11.
                EXPECT_EQ(recorder.rows[r].flags, wholeRowFlags(r, rows));
            }
            if (totalBits == 8) {
                EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(trailer));
            }
        }
    }
}

// A stored 256-colour page's data is exactly its window: the trailer is taken
// from right after it, so bytes the page leaves behind it (another trailer
// among them) do not lend it their colours; without a trailer there, the one
// at the page's end is taken.
TEST_F(LoadTest, StoredPageTakesTheTrailerRightAfterItsData)
{
    HeaderFields fields = fixture::headerFor(30, 5, 8, 1);
    PageLines lines = pageLines(5, 1, static_cast<size_t>(fields.bytesPerLine));
    const Bytes own = fixture::trailer(3);
    const Bytes stale = fixture::trailer(8);
    const Bytes leftBehind(40, 0x55);

    auto concat = [](std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Bytes storedData = fixture::storedPage(fields, flatten(lines));
    // With a 128-byte header and 150 data bytes, the page's own trailer starts at 278 and the
    // stale one at 1087.
    const Bytes ownThenStale = concat({storedData, own, leftBehind, stale});
    // Here 0x55 stands at 278 instead of the 0x0C marker, so the lookup has to fall back to the
    // end.
    const Bytes onlyAtTheEnd = concat({storedData, leftBehind, stale});
    PageLines secondLines(5);
    // Row numbers from 10 up make every byte differ from the same place in the first page, so
    // loading the wrong page shows.
    for (int r = 0; r < 5; ++r)
        secondLines[r].push_back(lineBytes(30, r + 10, 0));
    const Bytes secondPage = fixture::storedPage(fields, flatten(secondLines), stale);
    const Bytes container = fixture::dcx({concat({storedData, own}), secondPage});
    struct Case {
        const char* what;
        // The cases only refer to the byte vectors, so these must be named locals that outlive the
        // loop.
        const Bytes& bytes;
        int32_t page;
        const Bytes& trailer;
    };
    const Case cases[] = {
        {"own trailer, a stale one at the end", ownThenStale, 1, own},
        {"no trailer after the data", onlyAtTheEnd, 1, stale},
        {"first page of a container", container, 1, own},
        {"second page of a container", container, 2, stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file(c.bytes);
        TargetBitmap target(30, 5, 8);
        Recorder recorder;
        LoadCall call = loadCall(file.name.c_str(), target.bitmap, &recorder);
        call.pageNumber = c.page;
        ASSERT_EQ(runLoad(call), SUCCESS);
        EXPECT_EQ(paletteOf(target.bitmap), paletteOfTrailer(c.trailer));
        ASSERT_EQ(recorder.rows.size(), 5u);
        const PageLines& expected = c.page == 2 ? secondLines : lines;
        for (int r = 0; r < 5; ++r) {
            expectRowIs(recorder.rows[r].data, expected[r][0], 30);
            EXPECT_EQ(recorder.rows[r].flags, wholeRowFlags(r, 5));
        }
    }
}

}  // namespace
