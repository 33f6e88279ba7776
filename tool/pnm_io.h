// Binary Netpbm files (PBM, PGM and PPM) in and out, and the choice between
// them and PNG by a file's first bytes.
#ifndef PCXTOOL_PNM_IO_H
#define PCXTOOL_PNM_IO_H

#include <cstdint>
#include <string>

#include "png_io.h"

namespace pcxtool {

// Whether the file starts as a Netpbm file of any kind ("P1" to "P7" and a
// separator), which readNetpbm reads or refuses by name.
bool looksLikeNetpbm(const std::string& path);

// Reads a binary Netpbm file: P4 becomes an indexed 1-bit image with black
// as entry 0 and white as entry 1 (PBM's bits complemented), P5 an indexed
// 8-bit image with the grey ramp, P6 a 24-bit image. Samples must have a
// maxval of 255. The size is checked against maxPixels and a page's sides,
// and the file's length against the pixels the header claims, before
// anything is allocated. The caller releases the image, also after a
// failure.
bool readNetpbm(const std::string& path, int64_t maxPixels, Image* image, std::string* error);

// Reads a PNG or a binary Netpbm file, told apart by their first bytes.
bool readImageFile(const std::string& path, const PngReadOptions& options, Image* image,
                   std::string* error);

// Whether an output name asks for Netpbm: it ends in .pbm, .pgm, .ppm or .pnm.
bool isNetpbmName(const std::string& path);

// Writes a reference bitmap as a binary Netpbm file: PBM for a 1-bit page of
// black and white, PGM when every palette entry is a grey, PPM otherwise
// (the palette expanded). A bitmap without a palette is taken as the grey
// ramp of its depth, as for PNG.
bool writeNetpbm(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

}  // namespace pcxtool

#endif
