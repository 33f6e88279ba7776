#include "host/row_watch.h"

#include <algorithm>

namespace pcxtool {

namespace {

// The darkest entry of the bitmap's palette (least luma, the first of
// equals): black itself whenever the palette holds black. Entry 0 of a
// bitmap without a palette, which is written with a grey ramp from black.
int32_t darkestEntry(const BitmapDescriptor* bitmap, Rgb* colour)
{
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    const int32_t usable = std::min(count, int32_t{1} << bitmap->bitsPerPixel);
    *colour = Rgb{};
    if (entries == nullptr || usable <= 0)
        return 0;
    int32_t darkest = 0;
    uint32_t least = UINT32_MAX;
    for (int32_t i = 0; i < usable; ++i) {
        // Kernel entries are blue, green, red, 0.
        const uint8_t* e = entries + 4 * i;
        const uint32_t luma = 299u * e[2] + 587u * e[1] + 114u * e[0];
        if (luma < least) {
            least = luma;
            darkest = i;
            *colour = Rgb{e[2], e[1], e[0]};
        }
    }
    return darkest;
}

// A row of the bitmap's layout whose pixels are all black, the bytes past
// the last pixel zero as the module delivers them.
void makeBlackRow(RowWatch* watch, const BitmapDescriptor* bitmap)
{
    watch->blackRow.assign(static_cast<size_t>(std::max(bitmap->bytesPerLine, 0)), 0);
    const int32_t depth = bitmap->bitsPerPixel;
    if (depth == 24)
        return;
    watch->blackEntry = darkestEntry(bitmap, &watch->blackColour);
    const auto entry = static_cast<uint8_t>(watch->blackEntry);
    const size_t pixels = static_cast<size_t>(std::max(bitmap->width, 0));
    for (size_t x = 0; x < pixels; ++x) {
        const size_t bit = x * static_cast<size_t>(depth);
        if (bit / 8 >= watch->blackRow.size())
            break;
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        watch->blackRow[bit / 8] = static_cast<uint8_t>(watch->blackRow[bit / 8] | entry << shift);
    }
}

int32_t KERNEL_CALL watchRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                             int32_t rowFlags, int32_t rowIndex, int32_t rowCount, void*)
{
    auto* watch = static_cast<RowWatch*>(userData);
    rowMeterStep(&watch->meter);
    if ((rowFlags & LINE_FLAG_TRUNCATED) != 0) {
        if (watch->firstTruncated < 0) {
            watch->firstTruncated = rowIndex;
            // Refused: the rest of the page need not be decoded.
            if (!watch->keepTruncated)
                return 0;
            makeBlackRow(watch, bitmap);
        }
        rowData = watch->blackRow.data();
    }
    return watch->next(watch->nextContext, bitmap, rowData, rowFlags, rowIndex, rowCount,
                       watch->nextContext);
}

// "row 8" or "rows 5 to 8", counted from 1, from the first row flagged to
// the last.
std::string missingRows(const RowWatch& watch, const BitmapDescriptor* bitmap)
{
    const int32_t first = watch.firstTruncated + 1;
    return first >= bitmap->height ? "row " + std::to_string(bitmap->height)
                                   : "rows " + std::to_string(first) + " to " +
                                         std::to_string(bitmap->height);
}

std::string cutShort(const RowWatch& watch, const BitmapDescriptor* bitmap)
{
    return "the page is cut short: its data ends in row " +
           std::to_string(watch.firstTruncated + 1) + " of " + std::to_string(bitmap->height);
}

}  // namespace

int32_t watchedLoad(Context* context, const std::string& file, int32_t page,
                    BitmapDescriptor* bitmap, LineCallback next, void* nextContext,
                    RowWatch* watch)
{
    watch->next = next;
    watch->nextContext = nextContext;
    rowMeterStart(&watch->meter, context->progress, file + ": page " + std::to_string(page),
                  bitmap->height);
    const int32_t rc = hostLoad(context->host, file, page, bitmap, watchRow, watch);
    rowMeterEnd(&watch->meter);
    return rc;
}

bool truncatedRefused(const RowWatch& watch, const BitmapDescriptor* bitmap,
                      const std::string& label, std::string* error)
{
    if (watch.firstTruncated < 0 || watch.keepTruncated)
        return false;
    *error = label + cutShort(watch, bitmap) + " (--keep-truncated writes it with " +
             missingRows(watch, bitmap) + " black)";
    return true;
}

std::string truncatedNote(const RowWatch& watch, const BitmapDescriptor* bitmap,
                          const std::string& label)
{
    if (watch.firstTruncated < 0)
        return std::string();
    std::string note = label + cutShort(watch, bitmap) + "; " + missingRows(watch, bitmap) +
                       " written black";
    const Rgb& c = watch.blackColour;
    if (watch.blackEntry >= 0 && !(c == Rgb{}))
        note += " (palette entry " + std::to_string(watch.blackEntry) + ", (" +
                std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
                "), the darkest: the palette holds no black)";
    return note;
}

}  // namespace pcxtool
