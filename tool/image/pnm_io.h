// Binary Netpbm files (PBM, PGM and PPM) in and out, and the choice between
// them and PNG by a file's first bytes.
#ifndef PCXTOOL_PNM_IO_H
#define PCXTOOL_PNM_IO_H

#include <cstdint>
#include <string>

#include "image/image.h"
#include "image/png_io.h"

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

// Opens a binary Netpbm file for a page read row by row: when readNetpbm
// would read it (a regular file whose header passes its checks and whose
// length holds the pixels), describes its shape and palette (no rows) and
// makes source read its rows, as readNetpbm stores them, from the file.
// Otherwise false, leaving readNetpbm to read or refuse it.
bool openNetpbmRows(const std::string& path, int64_t maxPixels, Image* shape,
                    RowSource* source);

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
