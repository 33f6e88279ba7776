// Helpers of the load tests: a request built around a reference bitmap, a
// line callback that records every row, and an independent plane merge.
#ifndef PCXFILTER_TESTS_MODULE_LOAD_SUPPORT_H
#define PCXFILTER_TESTS_MODULE_LOAD_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/result_codes.h"
#include "support/fixtures.h"

namespace loadtest {

using fixture::Bytes;

struct RowSeen {
    void* userData;
    BitmapDescriptor* bitmap;
    int32_t flags;
    int32_t index;
    int32_t count;
    void* callbackArg;
    Bytes data;
};

// Records every row it is handed. It keeps the bitmap's bytesPerLine bytes
// of each row (what the kernel reads), or keepBytes when that is more.
struct Recorder {
    std::vector<RowSeen> rows;
    int32_t stopRow = -1;
    int32_t stopResult = 1;
    size_t keepBytes = 0;
    bool storeInBitmap = false;
};

inline int callbackTagValue = 0;
inline void* callbackTag() { return &callbackTagValue; }

inline int32_t KERNEL_CALL recordRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                                     int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                     void* callbackArg)
{
    auto* recorder = static_cast<Recorder*>(userData);
    size_t keep = std::max(static_cast<size_t>(std::max(bitmap->bytesPerLine, 0)), recorder->keepBytes);
    recorder->rows.push_back(
        {userData, bitmap, rowFlags, rowIndex, rowCount, callbackArg, Bytes(rowData, rowData + keep)});
    if (recorder->storeInBitmap)
        rkLineCallback(userData, bitmap, rowData, rowFlags, rowIndex, rowCount, callbackArg);
    int32_t result = rowIndex == recorder->stopRow ? recorder->stopResult : 1;
    rkLogNote(RK_CALL_LINE_CALLBACK, 0, 0, rowIndex, result);
    return result;
}

// A memory file that removes itself.
struct MemoryFile {
    std::string name;
    explicit MemoryFile(const Bytes& bytes, const std::string& tag = "load")
        : name(fixture::memoryName(tag))
    {
        fixture::putFile(name, bytes);
    }
    ~MemoryFile() { rkMemoryFileRemove(name.c_str()); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};

// A reference bitmap with its fields preset to values a load must change or keep.
struct TargetBitmap {
    BitmapDescriptor* bitmap;
    TargetBitmap(int32_t width, int32_t height, int32_t bitsPerPixel)
        : bitmap(rkBitmapCreate(width, height, bitsPerPixel))
    {
        EXPECT_NE(bitmap, nullptr);
        if (bitmap == nullptr)
            return;
        bitmap->rowOrder = ROW_ORDER_BOTTOM_UP;
        bitmap->order = 2;
        bitmap->xResolution = 11;
        bitmap->yResolution = 12;
        bitmap->colorCount = 99;
    }
    ~TargetBitmap() { rkBitmapDestroy(bitmap); }
    TargetBitmap(const TargetBitmap&) = delete;
    TargetBitmap& operator=(const TargetBitmap&) = delete;
    // The preset values are all still there: the load did not reach the bitmap.
    bool untouched() const
    {
        return bitmap->rowOrder == ROW_ORDER_BOTTOM_UP && bitmap->order == 2 &&
               bitmap->xResolution == 11 && bitmap->yResolution == 12 && bitmap->colorCount == 99;
    }
};

struct LoadCall {
    const char* fileName = nullptr;
    BitmapDescriptor* bitmap = nullptr;
    int32_t pageNumber = 1;
    uint32_t readBufferSize = 4096;
    Recorder* recorder = nullptr;  // null: the reference kernel's rkLineCallback
};

// A load of page 1 of fileName into bitmap, rows handed to recorder (or to
// the reference kernel's callback when it is null). The name must outlive
// the call.
inline LoadCall loadCall(const char* fileName, BitmapDescriptor* bitmap,
                         Recorder* recorder = nullptr)
{
    LoadCall call;
    call.fileName = fileName;
    call.bitmap = bitmap;
    call.recorder = recorder;
    return call;
}

constexpr uint8_t REQUEST_FILL = 0xA5;

// Calls fltLoad through the export and checks that the request and its page
// options come back byte for byte as they went in.
inline int32_t runLoad(const LoadCall& call)
{
    auto request = std::make_unique<FilterLoadRequest>();
    std::memset(request.get(), REQUEST_FILL, sizeof *request);
    PageOptions options;
    std::memset(&options, REQUEST_FILL, sizeof options);
    options.pageNumber = call.pageNumber;

    request->fileName = call.fileName;
    request->bitmap = call.bitmap;
    request->lineCallback = call.recorder != nullptr ? recordRow : rkLineCallback;
    request->callbackArg = callbackTag();
    request->readBufferSize = call.readBufferSize;
    request->userData = call.recorder;
    request->pageOptions = &options;

    FilterLoadRequest before;
    std::memcpy(&before, request.get(), sizeof before);
    PageOptions optionsBefore = options;

    int32_t rc = fixture::module().fltLoad(request.get());

    EXPECT_EQ(std::memcmp(&before, request.get(), sizeof before), 0) << "the request was written";
    EXPECT_EQ(std::memcmp(&optionsBefore, &options, sizeof options), 0)
        << "the page options were written";
    return rc;
}

// Pixel x of a packed row at 1, 2, 4 or 8 bits per pixel, leftmost in the top bits.
inline uint32_t packedPixel(const uint8_t* row, int32_t x, int32_t bitsPerPixel)
{
    int32_t perByte = 8 / bitsPerPixel;
    int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << bitsPerPixel) - 1);
}

inline uint32_t fnv1a(const Bytes& bytes)
{
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return hash;
}

inline int bitOf(const Bytes& plane, size_t x, int k)
{
    return (plane.at(x) >> (7 - k)) & 1;
}

// The packed row a multi-plane row must give, assembled pixel by pixel.
inline Bytes referenceMerge(const std::vector<Bytes>& planes, int32_t totalBits)
{
    size_t length = planes.at(0).size();
    Bytes out;
    if (totalBits == 2) {
        out.assign(2 * length, 0);
        for (size_t x = 0; x < length; ++x)
            for (int k = 0; k < 8; ++k) {
                size_t pixel = 8 * x + k;
                int value = bitOf(planes[0], x, k) + 2 * bitOf(planes[1], x, k);
                out[pixel / 4] = static_cast<uint8_t>(out[pixel / 4] | value << (6 - 2 * (pixel % 4)));
            }
    } else if (totalBits == 3 || totalBits == 4) {
        out.assign(4 * length, 0);
        for (size_t x = 0; x < length; ++x)
            for (int k = 0; k < 8; ++k) {
                size_t pixel = 8 * x + k;
                int value = 0;
                for (int p = 0; p < totalBits; ++p)
                    value += bitOf(planes[p], x, k) << p;
                out[pixel / 2] = static_cast<uint8_t>(out[pixel / 2] | value << (4 - 4 * (pixel % 2)));
            }
    } else {
        out.assign(3 * length, 0);
        for (size_t x = 0; x < length; ++x)
            for (size_t p = 0; p < 3; ++p)
                out[3 * x + p] = planes.at(p)[x];
    }
    return out;
}

// Deterministic plane-line bytes, different for every row, plane and position.
inline Bytes lineBytes(size_t length, int row, int plane)
{
    Bytes line(length);
    for (size_t x = 0; x < length; ++x)
        line[x] = static_cast<uint8_t>((row * 73 + plane * 151 + static_cast<int>(x) * 29 + 11) * 7);
    return line;
}

// planes[row][plane]: the plane lines of each row of a page.
using PageLines = std::vector<std::vector<Bytes>>;

inline PageLines pageLines(int rows, int planes, size_t length)
{
    PageLines lines(rows);
    for (int r = 0; r < rows; ++r)
        for (int p = 0; p < planes; ++p)
            lines[r].push_back(lineBytes(length, r, p));
    return lines;
}

inline std::vector<Bytes> flatten(const PageLines& lines)
{
    std::vector<Bytes> flat;
    for (const auto& row : lines)
        flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

// The row the kernel must see: the line itself for one plane, else the merge.
inline Bytes expectedRow(const std::vector<Bytes>& planes, int32_t totalBits)
{
    if (planes.size() <= 1)
        return planes.at(0);
    return referenceMerge(planes, totalBits);
}

// `bytes` of `row`, the expectation padded with zeros.
inline void expectRowIs(const Bytes& row, const Bytes& expected, size_t bytes)
{
    Bytes padded = expected;
    padded.resize(std::max(bytes, padded.size()), 0);
    padded.resize(bytes);
    ASSERT_GE(row.size(), bytes);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + static_cast<long>(bytes)), padded);
}

// The flags of row `row` of `rows` whose data was all there: 3, plus 4 on the
// first row and 8 on the last.
inline int32_t wholeRowFlags(int32_t row, int32_t rows)
{
    return LINE_FLAGS_ALWAYS | (row == 0 ? LINE_FLAG_FIRST : 0) | (row == rows - 1 ? LINE_FLAG_LAST : 0);
}

// Palette entries (blue, green, red, 0) a 769-byte trailer gives.
inline Bytes paletteOfTrailer(const Bytes& trailer)
{
    Bytes entries(1024, 0);
    for (size_t i = 0; i < 256; ++i) {
        entries[4 * i] = trailer.at(3 + 3 * i);
        entries[4 * i + 1] = trailer.at(2 + 3 * i);
        entries[4 * i + 2] = trailer.at(1 + 3 * i);
    }
    return entries;
}

inline Bytes paletteOf(const BitmapDescriptor* bitmap)
{
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    if (entries == nullptr || count <= 0)
        return {};
    return Bytes(entries, entries + 4 * count);
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override { rkReset(); }
    void TearDown() override
    {
        rkFaultClear();
        rkLogEnable(0);
        EXPECT_EQ(rkOutstandingBlocks(), 0) << "a block was not freed";
        EXPECT_EQ(rkOpenHandles(), 0) << "a file was not closed";
    }
};

}  // namespace loadtest

#endif
