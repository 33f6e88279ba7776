// Binary Netpbm files (PBM, PGM and PPM): the steps of their entry in the
// table of formats.
#ifndef PCXTOOL_IMAGE_PNM_FORMAT_H
#define PCXTOOL_IMAGE_PNM_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/format.h"

namespace pcxtool {

// Any Netpbm kind ("P1" to "P7" and a separator), which openNetpbm reads or
// refuses by name.
bool startsNetpbm(const uint8_t* bytes, size_t size);
// .pbm, .pgm, .ppm or .pnm.
bool namesNetpbm(const std::string& path);

// Reads a binary Netpbm file: P4 becomes an indexed 1-bit image with black
// as entry 0 and white as entry 1 (PBM's bits complemented), P5 an indexed
// 8-bit image with the grey ramp, P6 a 24-bit image. Samples must have a
// maxval of 255. The size is checked against maxPixels and a page's sides,
// and a regular file's length against the pixels the header claims, before
// anything is allocated. Rows may be read from any row on; a regular file's
// are streamable.
bool openNetpbm(ImageReader* reader, std::string* error);
bool readNetpbmRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                    std::string* error);
bool finishNetpbm(ImageReader* reader, std::string* error);
void closeNetpbm(ImageReader* reader);

// Writes a reference bitmap as a binary Netpbm file: PBM for a 1-bit page of
// black and white, PGM when every palette entry is a grey, PPM otherwise
// (the palette expanded). A bitmap without a palette is taken as the grey
// ramp of its depth, as for PNG.
bool writeNetpbm(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

}  // namespace pcxtool

#endif
