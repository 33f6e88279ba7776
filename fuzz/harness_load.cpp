// Info and load of every page of arbitrary bytes, each page into a bitmap
// sized from its info, compared with the plain reader model.
#include <cstring>
#include <vector>

#include "filter/result_codes.h"
#include "fuzz/harness_model.h"
#include "fuzz/harness_support.h"

namespace fuzz {

namespace {

const char* const LOAD_FILE = "mem:fuzz-load";
// A bitmap never exceeds this many pixels, and the loads of one input decode
// and deliver about this many bytes over all its pages (at least one row per
// page), so that every input runs quickly whatever its headers claim.
constexpr int64_t MAX_PIXELS = 4 * 1024 * 1024;
constexpr int64_t WORK_BUDGET = 32 * 1024;
// What a page costs before its rows: three directory reads and two headers.
constexpr int64_t PAGE_COST = 128;
// Input buffer sizes, chosen per page so that refills of every size occur.
constexpr uint32_t READ_BUFFER_SIZES[] = {1, 3, 64, 700, 4096, 65536};

struct LoadShape {
    int32_t width;
    int32_t height;
    int32_t depth;
};

// The bitmap a kernel would make from the page's info, within the caps;
// a small 8-bit one when the info refuses the page (the load reads more
// kinds of page than the info reports).
LoadShape shapeFor(int32_t infoRc, const FileInfoRecord& info, const ModelPage& page,
                   int32_t pageNumber, int64_t budget)
{
    LoadShape shape{1 + pageNumber % 37, 1 + pageNumber % 5, 8};
    if (infoRc == SUCCESS && info.width > 0 && info.height > 0) {
        shape = {info.width, info.height, info.bitsPerPixel};
    }
    if (shape.width > MAX_PIXELS)
        shape.width = static_cast<int32_t>(MAX_PIXELS);
    if (static_cast<int64_t>(shape.width) * shape.height > MAX_PIXELS)
        shape.height = static_cast<int32_t>(MAX_PIXELS / shape.width);
    // What one row costs: the plane lines decoded, the merged row, the row copied.
    int64_t length = page.lineLength > 0 ? page.lineLength : 0;
    int64_t planes = page.planeCount > 1 ? page.planeCount : 1;
    int64_t rowCost = planes * length + 4 * length + (shape.width * 24 + 31) / 32 * 4 + 16;
    if (shape.height > budget / rowCost)
        shape.height = static_cast<int32_t>(budget / rowCost);
    if (shape.height < 1)
        shape.height = 1;
    return shape;
}

void checkInfo(Checks& checks, int32_t rc, const FileInfoRecord& info, const ModelPage& page,
               int32_t pageCount)
{
    bool accepted = page.headerRead && page.version <= 5 &&
                    modelReportedDepth(page.totalBits) != 0;
    checks.expect(rc == SUCCESS || rc == ERROR_FORMAT, "info result " + std::to_string(rc));
    checks.expect((rc == SUCCESS) == accepted, "info result " + std::to_string(rc) +
                                                   " for a page the model " +
                                                   (accepted ? "accepts" : "refuses"));
    if (rc != SUCCESS || !accepted)
        return;
    checks.expect(info.format == 1, "info format");
    checks.expect(info.width == page.width && info.height == page.height, "info size");
    checks.expect(info.bitsPerPixel == modelReportedDepth(page.totalBits), "info depth");
    // The window's size saturates at 0xFFFFFFFF; zero and negative windows
    // keep the wrapping 32-bit arithmetic.
    uint64_t size = 0;
    if (page.width > 0 && page.height > 0) {
        uint64_t rowBytes =
            (static_cast<uint64_t>(info.bitsPerPixel) * static_cast<uint64_t>(page.width) + 31u) / 32u * 4u;
        size = rowBytes * static_cast<uint64_t>(page.height);
        if (size > 0xFFFFFFFFu)
            size = 0xFFFFFFFFu;
    } else {
        uint32_t rowBytes = (static_cast<uint32_t>(info.bitsPerPixel) *
                                 static_cast<uint32_t>(page.width) + 31u) / 32u * 4u;
        size = rowBytes * static_cast<uint32_t>(page.height);
    }
    checks.expect(info.sizeInBytes == size, "info sizeInBytes");
    const char* name = page.stored ? "None" : "Run Length";
    bool named = true;
    for (size_t i = 0; i <= std::strlen(name); ++i)
        named = named && info.compression[i] == static_cast<uint16_t>(name[i]);
    checks.expect(named, std::string("info compression is not \"") + name + "\"");
    checks.expect(info.pageNumber == page.page, "info pageNumber");
    checks.expect(info.totalPages == pageCount, "info totalPages");
    checks.expect(info.xResolution == page.hDpi && info.yResolution == page.vDpi,
                  "info resolution");
}

// What the load must have done with the page, judged by the model.
void checkLoad(Checks& checks, int32_t rc, BitmapDescriptor* bitmap, const ModelPage& page,
               const uint8_t* data, size_t size, const std::vector<int32_t>& rowFlags)
{
    expectReleased(checks, "load");
    // A header that reads whole but runs past the page's end is refused
    // before the bitmap is touched.
    bool headerFits = page.headerRead && page.headerInPage;
    bool unmergeable = page.planeCount == 2 && page.totalBits != 2;
    bool trailerBeforeStart =
        modelColourCount(page.totalBits) == 256 && page.version != 3 &&
        static_cast<int32_t>(page.end - 769u) < 0;
    checks.expect(rc == SUCCESS || rc == ERROR_FORMAT || rc == ERROR_SEEK,
                  "load result " + std::to_string(rc));
    // The palette comes before the refusal of an unmergeable page, so a
    // trailer that cannot be sought wins over it.
    checks.expect(rc != ERROR_SEEK || (headerFits && trailerBeforeStart),
                  "ERROR_SEEK without a trailer position before the file's start");
    if (rc != ERROR_SEEK)
        checks.expect((rc == ERROR_FORMAT) == (!headerFits || unmergeable),
                      "load result " + std::to_string(rc) + " against the header");
    bool changed = rc == ERROR_SEEK || (rc == ERROR_FORMAT && headerFits);
    checks.expect(rkBitmapReleaseCount(bitmap) == (changed ? 1 : 0),
                  "kernelReleaseBitmap called " + std::to_string(rkBitmapReleaseCount(bitmap)) +
                      " times for result " + std::to_string(rc));
    if (rc != SUCCESS || checks.failed())
        return;
    checks.expect(rkBitmapRowsDelivered(bitmap) == bitmap->height, "rows delivered");
    checks.expect(bitmap->colorCount == modelColourCount(page.totalBits), "colour count");
    checks.expect(bitmap->xResolution == page.hDpi && bitmap->yResolution == page.vDpi &&
                      bitmap->rowOrder == 1,
                  "bitmap fields");

    checks.expect(rowFlags.size() == static_cast<size_t>(bitmap->height), "row flags noted");
    ModelRows rows(data, size, page);
    std::vector<uint8_t> expected(static_cast<size_t>(bitmap->bytesPerLine));
    for (int32_t y = 0; y < bitmap->height && !checks.failed(); ++y) {
        bool truncated = rows.next(expected.data(), bitmap->bytesPerLine);
        int32_t flags = LINE_FLAGS_ALWAYS | (y == 0 ? LINE_FLAG_FIRST : 0) |
                        (y == bitmap->height - 1 ? LINE_FLAG_LAST : 0) |
                        (truncated ? LINE_FLAG_TRUNCATED : 0);
        checks.expect(rowFlags[static_cast<size_t>(y)] == flags,
                      "row " + std::to_string(y) + " flags " +
                          std::to_string(rowFlags[static_cast<size_t>(y)]) + ", the model " +
                          std::to_string(flags));
        const uint8_t* got = rkBitmapRow(bitmap, y);
        checks.expect(got != nullptr && std::memcmp(got, expected.data(), expected.size()) == 0,
                      "row " + std::to_string(y) + " differs from the model");
    }
}

void loadPage(Checks& checks, const uint8_t* data, size_t size, const ModelDirectory& directory,
              int32_t pageNumber, int64_t* budget)
{
    checks.context = "page " + std::to_string(pageNumber);
    int32_t pageCount = directory.magic ? directory.pageCount : 1;
    *budget -= PAGE_COST;
    ModelPage page = modelLocate(data, size, directory, pageNumber);
    FileInfoRecord info;
    int32_t infoRc = infoOf(LOAD_FILE, pageNumber, &info);
    checkInfo(checks, infoRc, info, page, pageCount);
    expectReleased(checks, "info");

    LoadShape shape = shapeFor(infoRc, info, page, pageNumber, *budget);
    BitmapDescriptor* bitmap = rkBitmapCreate(shape.width, shape.height, shape.depth);
    if (bitmap == nullptr)
        return;
    int64_t lineLength = page.lineLength > 0 ? page.lineLength : 0;
    *budget -= static_cast<int64_t>(shape.height) * (bitmap->bytesPerLine + 5 * lineLength);
    uint32_t readBufferSize =
        READ_BUFFER_SIZES[(size + static_cast<size_t>(pageNumber)) %
                          (sizeof READ_BUFFER_SIZES / sizeof READ_BUFFER_SIZES[0])];
    std::vector<int32_t> rowFlags;
    int32_t rc = loadInto(LOAD_FILE, pageNumber, bitmap, readBufferSize, &rowFlags);
    checkLoad(checks, rc, bitmap, page, data, size, rowFlags);
    rkBitmapDestroy(bitmap);
}

}  // namespace

Finding loadInput(const uint8_t* data, size_t size)
{
    Checks checks;
    rkReset();
    putFile(LOAD_FILE, data, size);
    ModelDirectory directory = modelDirectory(data, size);
    int32_t pageCount = directory.magic ? directory.pageCount : 1;
    int64_t budget = WORK_BUDGET;
    // Page 1 is loaded even from a container without pages; page count + 1
    // shows how a number beyond the last page is clamped.
    int32_t last = pageCount < 1 ? 1 : pageCount + 1;
    for (int32_t page = 1; page <= last && budget > 0 && !checks.failed(); ++page)
        loadPage(checks, data, size, directory, page, &budget);
    rkMemoryFileRemove(LOAD_FILE);
    return checks.finding;
}

}  // namespace fuzz
