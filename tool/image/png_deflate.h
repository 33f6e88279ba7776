// A picture's filtered rows as one zlib stream, compressed in groups of
// rows on several threads: each group deflated by zlib with the 32 KiB of
// filtered bytes before it as its dictionary and ended with a sync flush
// (the last with the stream's end), the groups' checksums joined with
// adler32_combine. The groups are handed on in order as they are done, at
// most a few per thread held at once.
#ifndef PCXTOOL_IMAGE_PNG_DEFLATE_H
#define PCXTOOL_IMAGE_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/png_filter.h"

namespace pcxtool {

struct PngRows {
    const uint8_t* first = nullptr;  // row 0
    size_t stride = 0;               // from a row to the next
    int32_t height = 0;
    PngRowFilter filter;
};

// Takes the stream's bytes in order; false stops the compression.
using PngStreamSink = bool (*)(void* context, const uint8_t* bytes, size_t size);

// Compresses the rows at zlib's level (0 to 9) on up to threads threads
// (1: this one alone), handing the stream to sink in pieces, every thread
// ended before it returns; false with why when zlib fails, false when the
// sink does.
bool deflatePngRows(const PngRows& rows, int level, int threads, PngStreamSink sink,
                    void* sinkContext, std::string* why);

}  // namespace pcxtool

#endif
