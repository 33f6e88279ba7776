// PNG's five standard row filters, and the choice between them.
#ifndef PCXTOOL_IMAGE_PNG_FILTER_H
#define PCXTOOL_IMAGE_PNG_FILTER_H

#include <cstddef>
#include <cstdint>

namespace pcxtool {

struct PngRowFilter {
    size_t rowBytes = 0;      // of an unfiltered row
    size_t pixelBytes = 1;    // bytes a pixel, at least 1 (sub, average and Paeth look back so far)
    bool adaptive = false;    // pick each row's filter, else filter none
};

// Writes the filter type and the filtered bytes of row (1 + rowBytes bytes)
// into out; above is the row before, null for the first. The adaptive
// choice is the filter whose bytes, taken as signed, sum to the least
// magnitude, the first of equals; scratch holds 2 * (1 + rowBytes) bytes.
void filterPngRow(const PngRowFilter& filter, const uint8_t* row, const uint8_t* above,
                  uint8_t* scratch, uint8_t* out);

}  // namespace pcxtool

#endif
