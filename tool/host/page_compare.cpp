// Two pages decoded through the module and compared.
#include "host/page_compare.h"

#include <vector>

#include "host/host.h"
#include "host/problems.h"

namespace pcxtool {

namespace {

// One page as the module reads it.
struct ReadPage {
    // The module's result codes are kept as data, so a page the module refuses can still be
    // compared with another by the code it gave.
    int32_t infoResult = 0;
    int32_t loadResult = 0;
    PageInfo info;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t rowsDelivered = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
};

// The page count in info is left out on purpose of the comparison: it belongs to the file, so a
// page can match one from a file of another length.
bool sameRead(const ReadPage& a, const ReadPage& b)
{
    return a.infoResult == b.infoResult && a.loadResult == b.loadResult &&
           a.info.width == b.info.width && a.info.height == b.info.height &&
           a.info.bitsPerPixel == b.info.bitsPerPixel &&
           a.info.xResolution == b.info.xResolution && a.info.yResolution == b.info.yResolution &&
           a.info.compression == b.info.compression && a.xResolution == b.xResolution &&
           a.yResolution == b.yResolution && a.rowsDelivered == b.rowsDelivered &&
           a.pixels == b.pixels && a.palette == b.palette;
}

// Needs read->info filled first, since its height decides how many rows are copied.
void keepBitmap(BitmapDescriptor* bitmap, ReadPage* read)
{
    read->xResolution = bitmap->xResolution;
    read->yResolution = bitmap->yResolution;
    read->rowsDelivered = rkBitmapRowsDelivered(bitmap);
    const auto rowBytes = static_cast<size_t>(bitmap->bytesPerLine);
    read->pixels.reserve(rowBytes * static_cast<size_t>(read->info.height));
    for (int32_t y = 0; y < read->info.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        read->pixels.insert(read->pixels.end(), row, row + rowBytes);
    }
    int32_t colours = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    // Four bytes are copied per entry, so 256 colours give 1024 bytes; without a palette the
    // vector stays empty, which also counts in the comparison.
    if (entries != nullptr && colours > 0)
        read->palette.assign(entries, entries + 4 * colours);
}

bool readPage(Context* context, const std::string& file, int32_t page, const std::string& label,
              ReadPage* read, std::string* error)
{
    read->infoResult = hostInfo(context->host, file, page, &read->info);
    // A refusal is an outcome to compare, not an error: the code stays in infoResult and
    // loadResult keeps its 0.
    if (read->infoResult != SUCCESS)
        return true;
    const PageInfo& info = read->info;
    if (info.width < 1 || info.height < 1)
        return true;
    // Widened before multiplying, as 65535 x 65535 is 4294836225, more than 32 bits signed can
    // hold.
    const int64_t pixels = static_cast<int64_t>(info.width) * info.height;
    // Checked before the bitmap is created, so an oversized page costs no allocation.
    if (pixels > context->maxPixels) {
        *error = label + "its " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                 " pixels are over the limit of " + std::to_string(context->maxPixels) +
                 " (raise it with --max-pixels)";
        return false;
    }
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        *error = label + "no memory for a " + std::to_string(info.width) + " x " +
                 std::to_string(info.height) + " bitmap of " + std::to_string(info.bitsPerPixel) +
                 " bits per pixel";
        return false;
    }
    read->loadResult = hostLoad(context->host, file, page, bitmap, rkLineCallback, nullptr);
    // Copied whatever loadResult says, so two failed loads must also agree in their rows and rows
    // delivered. The copy has to come before the destroy, because the row pointers belong to the
    // bitmap.
    keepBitmap(bitmap, read);
    rkBitmapDestroy(bitmap);
    return true;
}

}  // namespace

bool samePage(Context* context, const std::string& fileA, int32_t pageA, const std::string& fileB,
              int32_t pageB, bool* same, std::string* error)
{
    if (!ensureHost(context, error))
        return false;
    ReadPage a;
    ReadPage b;
    // Page B is read only once A has been; on failure same is left unset.
    if (!readPage(context, fileA, pageA, pageLabel(fileA, pageA), &a, error) ||
        !readPage(context, fileB, pageB, pageLabel(fileA, pageA), &b, error))
        return false;
    *same = sameRead(a, b);
    return true;
}

}  // namespace pcxtool
