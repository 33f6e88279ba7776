// The image data of a PNG that is not interlaced, at 8 bits a sample or
// fewer, read here rather than by libpng once libpng has read the header:
// the IDAT chunks are inflated in place from the input buffer, many rows at
// a time (one inflate call a row costs more than the copying on narrow
// rows), the zlib stream's Adler-32 is checked 32 bytes a step instead of by
// zlib, and the rows are unfiltered there and copied out one by one. What
// follows the image is checked as libpng checks it after the last row.
#ifndef PCXTOOL_PNG_IMAGE_DATA_H
#define PCXTOOL_PNG_IMAGE_DATA_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_input.h"

namespace pcxtool {

struct PngImageData {
    z_stream stream{};
    bool open = false;
    bool ended = false;          // the zlib stream has ended, its check matched
    uint32_t adler = 1;          // of the bytes inflated so far
    uint8_t lastTaken[4] = {};   // the stream's last four bytes so far: at its end, its check
    size_t rowBytes = 0;
    size_t pixelBytes = 0;       // the distance the filters look back
    uint32_t rowsLeft = 0;       // rows of the image not inflated yet
    std::vector<uint8_t> batch;  // rows inflated at once, each after its filter byte
    size_t batchRows = 0;        // rows the batch holds
    size_t batchNext = 0;        // the next of them to give
    std::vector<uint8_t> above;  // the row before the batch's first, unfiltered (zero at first)
};

// Starts reading with input at the start of the first IDAT chunk's data,
// where libpng's header reading leaves it. False with why.
bool startImageData(PngImageData* data, size_t rowBytes, uint32_t height, int bitsPerPixel,
                    std::string* error);

// The next row, rowBytes bytes, into out; false with why (in libpng's
// words where libpng fails for the same reason), which may lie in a row of
// the same batch further on.
bool readImageRow(PngImageData* data, PngInput* input, uint8_t* out, std::string* error);

// After the last row: the zlib stream's end and check, then the chunks up
// to IEND. False with why.
bool readImageEnd(PngImageData* data, PngInput* input, std::string* error);

void endImageData(PngImageData* data);

// Undoes a row's filter (0 to 4; false for any other) given the row before
// it, unfiltered.
bool unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t size,
                 size_t pixelBytes);

}  // namespace pcxtool

#endif
