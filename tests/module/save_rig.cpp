/*
 * Runs fltSave against hooks that record what they are given, and unpacks the file it writes.
 * setUp fills a rig with bitmaps, palette, patterned rows and the request; save then makes that
 * rig current through a file-level pointer, which the three hooks use to find their data and store
 * their counts. Tests may change the rig between those two calls. Afterwards readPage splits the
 * file into header, plane lines and trailer for comparison with the rig's rows.
 */
#include "save_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace saverig {

namespace {

// Set just for the duration of save. The hooks dereference it unchecked, and one rig at a time can
// be in use.
Rig* g_rig = nullptr;
// The addresses serve as the hook arguments, not the values; two separate objects make an exchange
// of the arguments visible.
int g_hookArgA = 0;
int g_hookArgB = 0;

int32_t KERNEL_CALL rigPrepare(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                               int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                               int32_t rowCount, void* hookArgA, void* hookArgB,
                               PaletteRecord** palette)
{
    // The work bitmap, buffer and palette are handed out even when prepareResult is a failure, so
    // rigFinish can check them on that path too.
    Rig& rig = *g_rig;
    ++rig.prepareCalls;
    rkLogNote(RK_CALL_PREPARE_SAVE, -1, 0, 0, rig.prepareResult);
    // Combined with &=, so a mismatch in one hook is not hidden by later matching calls.
    rig.hookArgumentsMatched &= bitmap == &rig.source && hookArgA == &g_hookArgA &&
                                hookArgB == &g_hookArgB && rowCount == 1 &&
                                bitsPerPixel == rig.request.bitsPerPixel;
    // Must be read before the next statement adds the rig's own bits.
    rig.prepareFlagsIn = *flags;
    *flags |= rig.prepareSetsFlags;
    *workBitmap = &rig.work;
    // The rig owns this buffer, and its address has to stay the same until rigFinish compares it.
    // The 0xEE fill marks bytes that no fetch has written.
    rig.rowBuffer.assign(rig.rowBufferSize, 0xEE);
    *rowBuffer = rig.rowBuffer.data();
    *palette = rig.handPalette ? &rig.palette : nullptr;
    return rig.prepareResult;
}

int32_t KERNEL_CALL rigFetch(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                             uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                             uint32_t flags, void* hookArgA, void* hookArgB,
                             PaletteRecord* palette)
{
    Rig& rig = *g_rig;
    // Zero-based number of this call, compared with failFetchCall and passed to beforeFetch.
    int32_t call = rig.fetchCalls++;
    rig.fetchedRows.push_back(rowIndex);
    rig.fetchFlags.push_back(flags);
    rig.hookArgumentsMatched &= bitmap == &rig.source && workBitmap == &rig.work &&
                                rowBuffer == rig.rowBuffer.data() && rowCount == 1 &&
                                hookArgA == &g_hookArgA && hookArgB == &g_hookArgB &&
                                palette == (rig.handPalette ? &rig.palette : nullptr);
    // Runs before the row is delivered, so a fault planted here affects the writes that follow
    // this fetch.
    if (rig.beforeFetch)
        rig.beforeFetch(call);
    int32_t result = call == rig.failFetchCall ? rig.failValue : 1;
    rkLogNote(RK_CALL_FETCH_ROW, -1, 0, rowIndex, result);
    if (result != 1)
        return result;
    // A row index outside the rig is answered with a distinct failure value instead of an access
    // past the rows.
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= rig.rows.size())
        return -999;
    const Bytes& row = rig.rows[static_cast<size_t>(rowIndex)];
    std::memcpy(rowBuffer, row.data(), row.size());
    return 1;
}

int32_t KERNEL_CALL rigFinish(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                              uint32_t* flags, uint8_t** rowBuffer, PaletteRecord** palette)
{
    // Nothing is released here, because the rig owns the bitmap, buffer and palette handed out.
    Rig& rig = *g_rig;
    ++rig.finishCalls;
    rkLogNote(RK_CALL_FINISH_SAVE, -1, 0, 0, 0);
    rig.finishFlags = *flags;
    // Handed back by reference as prepareSave left them.
    rig.hookArgumentsMatched &= bitmap == &rig.source && *workBitmap == &rig.work &&
                                *rowBuffer == rig.rowBuffer.data() &&
                                *palette == (rig.handPalette ? &rig.palette : nullptr);
    return 1;
}

uint8_t rowByte(int32_t row, size_t i)
{
    // Every fifth byte gets 0xC3 added, so rows differ and some values look like run codes: row 0
    // starts with 0xC3, which PCX can store only as a run. Row 1, byte 5 is 29 + 55 + 195 = 279,
    // kept as 23.
    return static_cast<uint8_t>((row * 29 + static_cast<int32_t>(i) * 11 + (i % 5 == 0 ? 0xC3 : 0)) & 0xFF);
}

}  // namespace

int32_t paddedRow(int32_t width, int32_t bitsPerPixel)
{
    // Rounds up to whole 32-bit units: 13 pixels at 24 bits are 312 bits, so 10 units or 40 bytes.
    // The product is taken in 64 bits to avoid overflow.
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4);
}

int32_t lineLength(int32_t width, int32_t depth)
{
    // A 24-bit line is one 8-bit plane. The result is then made even: 9 pixels at 4 bits need 5
    // bytes and give 6.
    int32_t bits = depth == 24 ? 8 : depth;
    int32_t bytes = (width * bits + 7) / 8;
    return (bytes + 1) & ~1;
}

void setColour(Rig& rig, int32_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    // Entries are stored blue first, although the parameters come red first.
    uint8_t* entry = rig.palette.entries[index];
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
}

void setUp(Rig& rig, const std::string& fileName, int32_t width, int32_t height,
           int32_t sourceDepth, int32_t depth, int32_t workDepth)
{
    rig.fileName = fileName;
    rig.source.width = width;
    rig.source.height = height;
    rig.source.bitsPerPixel = sourceDepth;
    rig.source.bytesPerLine = paddedRow(width, sourceDepth);
    rig.source.rowOrder = ROW_ORDER_TOP_DOWN;
    // Copied before the depth, stride and resolutions are set, so those differ from the source
    // while the size and row order match.
    rig.work = rig.source;
    rig.work.bitsPerPixel = workDepth;
    rig.work.bytesPerLine = paddedRow(width, workDepth);
    rig.work.xResolution = 300;
    rig.work.yResolution = 150;
    for (int32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i)
        setColour(rig, i, static_cast<uint8_t>(7 * i + 2), static_cast<uint8_t>(5 * i + 1),
                  static_cast<uint8_t>(3 * i));
    // Rows hold at least one plane line, also where the work bitmap's rows are shorter.
    size_t rowSize = static_cast<size_t>(std::max(rig.work.bytesPerLine, lineLength(width, depth)));
    rig.rows.clear();
    // A negative height gives no rows, not a huge count.
    for (int32_t r = 0; r < (height > 0 ? height : 0); ++r) {
        Bytes row(rowSize);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = rowByte(r, i);
        rig.rows.push_back(row);
    }
    // The 16 spare bytes make the buffer longer than the row that rigFetch copies into it.
    rig.rowBufferSize = rowSize + 16;

    // The hook fields are assigned after this call, so they replace whatever it put there.
    rkSaveRequest(&rig.request, &rig.options, rig.fileName.c_str(), &rig.source, depth, 1, 0);
    rig.request.hookArgA = &g_hookArgA;
    rig.request.hookArgB = &g_hookArgB;
    rig.request.prepareSave = rigPrepare;
    rig.request.fetchRow = rigFetch;
    rig.request.finishSave = rigFinish;
}

int32_t save(Rig& rig)
{
    g_rig = &rig;
    // Taken again because a change to the name after setUp can invalidate the earlier pointer.
    rig.request.fileName = rig.fileName.c_str();
    int32_t result = fixture::module().fltSave(&rig.request);
    g_rig = nullptr;
    return result;
}

namespace {

// One plane line; false when the data ends first or a run crosses the line's end.
bool unpackLine(const Bytes& file, size_t* pos, int32_t length, Bytes* line, bool* exact)
{
    line->clear();
    while (static_cast<int32_t>(line->size()) < length) {
        if (*pos >= file.size())
            return false;
        uint8_t code = file[(*pos)++];
        // A byte without the full marker stands for itself; otherwise its low bits are a count and
        // the next byte is the value, so 0xC5 0x20 gives five bytes of 0x20.
        if ((code & PCX_RUN_MARKER) != PCX_RUN_MARKER) {
            line->push_back(code);
            continue;
        }
        if (*pos >= file.size())
            return false;
        uint8_t value = file[(*pos)++];
        // A count of zero adds nothing, and the loop goes on to the next code.
        line->insert(line->end(), code & PCX_RUN_COUNT_MASK, value);
    }
    // A run past the line's end still returns true: the surplus is cut off and exact is cleared
    // for the caller to test.
    if (static_cast<int32_t>(line->size()) != length) {
        *exact = false;
        line->resize(static_cast<size_t>(length));
    }
    return true;
}

}  // namespace

bool readPage(const Bytes& file, size_t offset, int32_t planes, int32_t height,
              int32_t lineLength, bool withTrailer, Page* page)
{
    *page = Page{};
    if (offset + 128 > file.size())
        return false;
    page->header.assign(file.begin() + static_cast<long>(offset),
                        file.begin() + static_cast<long>(offset + 128));
    size_t pos = offset + 128;
    // Plane lines follow one another within a row, so a 24-bit row is three lines read before the
    // next row begins.
    for (int32_t r = 0; r < height; ++r) {
        std::vector<Bytes> lines;
        for (int32_t p = 0; p < planes; ++p) {
            Bytes line;
            if (!unpackLine(file, &pos, lineLength, &line, &page->exact))
                return false;
            lines.push_back(line);
        }
        page->rows.push_back(lines);
    }
    if (withTrailer) {
        // Checks the size alone; the marker byte is left for the test to compare.
        if (pos + 769 > file.size())
            return false;
        page->trailer.assign(file.begin() + static_cast<long>(pos),
                             file.begin() + static_cast<long>(pos + 769));
        pos += 769;
    }
    // An offset from the start of the file, not a page length, and set only on success.
    page->end = pos;
    return true;
}

std::vector<RkCall> log()
{
    std::vector<RkCall> calls;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        calls.push_back(call);
    }
    return calls;
}

}  // namespace saverig
