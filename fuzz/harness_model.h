// An independent, deliberately plain model of what the module reads from a
// file: the directory, a page's extent and header, the run-length or stored
// data and the merged rows a load hands over, with the rows it flags. The harnesses compare the
// module's results with it.
#ifndef PCXFILTER_FUZZ_HARNESS_MODEL_H
#define PCXFILTER_FUZZ_HARNESS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/pcx_format.h"

namespace fuzz {

uint32_t le32(const uint8_t* bytes);
uint16_t le16(const uint8_t* bytes);

// The 4100-byte directory area as readers see it: the file's first bytes,
// zero where the file is shorter.
struct ModelDirectory {
    bool magic = false;
    uint32_t slots[DCX_SLOT_COUNT] = {};
    // slots before the first zero slot, at most 1023, up to the first page
    int32_t pageCount = 0;
};
ModelDirectory modelDirectory(const uint8_t* file, size_t size);

// Pages a reader counts: 1 for a file without the magic.
int32_t modelPageCount(const uint8_t* file, size_t size);

// One page as a reader locates it and reads its header.
struct ModelPage {
    int32_t page = 0;  // the page actually located
    uint32_t start = 0;
    uint32_t end = 0;
    bool headerRead = false;  // 128 bytes present and the first is 0x0A
    bool headerInPage = false;  // and they end at or before the page's end
    bool stored = false;        // encoding 0: plane lines as they stand
    uint8_t version = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t planeCount = 0;
    int32_t lineLength = 0;  // bytes per line, signed 16-bit widened
    int32_t totalBits = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hDpi = 0;
    int32_t vDpi = 0;
    const uint8_t* colorMap = nullptr;  // 48 bytes inside the file, when headerRead
};
ModelPage modelLocate(const uint8_t* file, size_t size, int32_t page);
ModelPage modelLocate(const uint8_t* file, size_t size, const ModelDirectory& directory,
                      int32_t page);

// Depths the info operation reports, from total bits; 0 for a refused one.
int32_t modelReportedDepth(int32_t totalBits);
// Colours a load sets for total bits.
int32_t modelColourCount(int32_t totalBits);

// The page's data from a position up to size: a run-length stream, whose
// runs carry from line to line and where a marker without its value byte
// ends the data, or stored lines.
struct ModelDecoder {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool stored = false;
    uint8_t runByte = 0;
    int32_t runLeft = 0;
    bool ended = false;

    // Fills length bytes, zero after the end of the data; returns the bytes decoded.
    int32_t line(uint8_t* out, int32_t length);
};

// The rows a load of the page delivers, one per call: the decoded line for
// 0 or 1 plane, else the merged row; cut or zero-padded to rowBytes. The
// data ends at the page's end. Once a plane line comes back short, that row
// and every later one are truncated.
struct ModelRows {
    ModelDecoder decoder;
    ModelPage page;
    std::vector<uint8_t> planes;
    std::vector<uint8_t> merged;
    bool truncated = false;

    ModelRows(const uint8_t* file, size_t size, const ModelPage& located);
    // Returns whether the row is truncated.
    bool next(uint8_t* row, int32_t rowBytes);
};

// The packed row of planeCount plane lines of lineLength bytes each.
std::vector<uint8_t> modelMerge(const uint8_t* planes, int32_t lineLength, int32_t planeCount,
                                int32_t totalBits);

}  // namespace fuzz

#endif
