// Watches the rows a load delivers for those the page's data did not fill
// (the row in which it ends and every row after it) and hands each row on:
// as delivered, or for such rows, when they are kept, a row of black. A row
// the data filled only in part is not kept either: its missing bytes, or a
// missing plane, would show colours the page does not hold.
#ifndef PCXTOOL_HOST_ROW_WATCH_H
#define PCXTOOL_HOST_ROW_WATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/progress.h"
#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

struct RowWatch {
    bool keepTruncated = false;
    LineCallback next = nullptr;
    void* nextContext = nullptr;
    int32_t firstTruncated = -1;  // the first row flagged, or -1
    std::vector<uint8_t> blackRow;  // in the bitmap's layout, made at that row
    int32_t blackEntry = -1;        // the palette entry of black; -1 at 24 bits
    Rgb blackColour;
    RowMeter meter;  // the rows' percentage on a terminal
};

// Loads the page through the watch into the callback next; the module's
// result code.
int32_t watchedLoad(Context* context, const std::string& file, int32_t page,
                    BitmapDescriptor* bitmap, LineCallback next, void* nextContext,
                    RowWatch* watch);

// Whether the watch refused the page; if so, why, after label.
bool truncatedRefused(const RowWatch& watch, const BitmapDescriptor* bitmap,
                      const std::string& label, std::string* error);

// What a kept page cut short was written with, after label; empty for a
// whole page.
std::string truncatedNote(const RowWatch& watch, const BitmapDescriptor* bitmap,
                          const std::string& label);

}  // namespace pcxtool

#endif
