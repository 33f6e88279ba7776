// A save request with test hooks of its own: the hooks hand over a work
// bitmap, a row buffer and a palette set up by the test, serve rows from a
// table, count every call, note themselves in the kernel's call log and can
// fail or arm a fault on a chosen row. Also an independent reader of the
// pages the save writes.
#ifndef PCXFILTER_TESTS_SAVE_RIG_H
#define PCXFILTER_TESTS_SAVE_RIG_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace saverig {

using fixture::Bytes;

struct Rig {
    // Set up by the test.
    BitmapDescriptor source{};
    BitmapDescriptor work{};
    PaletteRecord palette{};
    bool handPalette = true;          // false: prepareSave leaves the palette null
    std::vector<Bytes> rows;          // row index -> the row in the work bitmap's layout
    size_t rowBufferSize = 0;
    int32_t prepareResult = 1;
    uint32_t prepareSetsFlags = 0;    // ORed into the flags prepareSave is handed
    int32_t failFetchCall = -1;       // 0-based fetchRow call that returns failValue
    int32_t failValue = ERROR_READ;
    std::function<void(int32_t call)> beforeFetch;  // e.g. arms a fault for that row

    FilterSaveRequest request{};
    PageOptions options{};
    std::string fileName;

    // Seen by the hooks.
    int32_t prepareCalls = 0;
    int32_t fetchCalls = 0;
    int32_t finishCalls = 0;
    std::vector<int32_t> fetchedRows;
    std::vector<uint32_t> fetchFlags;
    uint32_t prepareFlagsIn = 0;
    uint32_t finishFlags = 0;
    bool hookArgumentsMatched = true;
    Bytes rowBuffer;
};

// A rig for a width x height source at sourceDepth, saved at depth from a
// work bitmap at workDepth; rows padded to 4 bytes, rows[r] filled from a
// pattern, palette entry i = (blue 3i, green 5i + 1, red 7i + 2).
void setUp(Rig& rig, const std::string& fileName, int32_t width, int32_t height,
           int32_t sourceDepth, int32_t depth, int32_t workDepth);

// The 4-byte palette entry (blue, green, red, 0) of a colour.
void setColour(Rig& rig, int32_t index, uint8_t red, uint8_t green, uint8_t blue);

// Calls fltSave with the rig's hooks installed.
int32_t save(Rig& rig);

// Kernel row layout: bytes per row padded to 4.
int32_t paddedRow(int32_t width, int32_t bitsPerPixel);
// The page's plane line length: bytes per plane rounded up to even.
int32_t lineLength(int32_t width, int32_t depth);

// A page as read back by the test, independent of the module's decoder.
struct Page {
    Bytes header;                     // 128 bytes
    std::vector<std::vector<Bytes>> rows;  // row -> plane lines
    Bytes trailer;                    // 769 bytes at 8 bits, else empty
    size_t end = 0;                   // offset after the last byte read
    bool exact = true;                // every plane line ended exactly at a code boundary
};
// Reads the page at offset: planes x height lines of lineLength each.
bool readPage(const Bytes& file, size_t offset, int32_t planes, int32_t height,
              int32_t lineLength, bool withTrailer, Page* page);

// The kernel's call log since it was last cleared.
std::vector<RkCall> log();

}  // namespace saverig

#endif
