// JPEG through libjpeg: the steps of its entry in the table of formats,
// which reads JPEG files and writes none.
#ifndef PCXTOOL_IMAGE_JPEG_FORMAT_H
#define PCXTOOL_IMAGE_JPEG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/format.h"

namespace pcxtool {

// A start-of-image marker followed by another marker.
bool startsJpeg(const uint8_t* bytes, size_t size);

// Reads a baseline or progressive JPEG: grey becomes indexed 8-bit with the
// grey ramp, YCbCr and RGB become 24-bit RGB; CMYK and YCCK are refused (no
// colour profile is applied that would make their colours right). The
// density is the resolution: JFIF's dots per inch as they are, dots per
// centimetre converted and rounded; an aspect ratio alone gives none. The
// size is checked against maxPixels and a page's sides before decoding
// starts. Corrupt or truncated data, which libjpeg only warns of while it
// makes up the missing pixels, fails the read. Rows come in order;
// streamable.
bool openJpeg(ImageReader* reader, std::string* error);
bool readJpegRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                  std::string* error);
bool finishJpeg(ImageReader* reader, std::string* error);
void closeJpeg(ImageReader* reader);

}  // namespace pcxtool

#endif
