// TIFF through libtiff: the steps of its entry in the table of formats, the
// count of a file's pictures (its directories), and a writer of one page a
// directory.
#ifndef PCXTOOL_IMAGE_TIFF_FORMAT_H
#define PCXTOOL_IMAGE_TIFF_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/format.h"

namespace pcxtool {

// Classic and big TIFF, either byte order.
bool startsTiff(const uint8_t* bytes, size_t size);
// .tif or .tiff.
bool namesTiff(const std::string& path);

// The directories of the file, each one picture.
bool countTiffImages(const std::string& path, int32_t* count, std::string* error);

// Reads directory reader->options.image: 1, 2, 4 or 8 bits of grey (min-is-
// black or min-is-white) or palette, grey or RGB of 8 or 16 bits a sample
// (16 scaled to 8 as PNG's are), with or without an alpha sample (a pixel
// that is not opaque refused unless dropAlpha); strips or tiles, samples
// stored together, in any compression libtiff decodes (JPEG-in-TIFF as
// RGB). Grey becomes indexed with the ramp of its depth (reversed for min-
// is-white), the rows as stored. The resolution is carried over in dots per
// inch, centimetres converted and rounded. The size is checked against
// maxPixels and a page's sides before anything is allocated. What libtiff
// reports goes into the error text, never to stderr; a warning while the
// pixels are decoded (a fax line of the wrong length) fails the read.
// Rows come in order; streamable unless there is an alpha sample.
bool openTiff(ImageReader* reader, std::string* error);
bool readTiffRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                  std::string* error);
bool finishTiff(ImageReader* reader, std::string* error);
void closeTiff(ImageReader* reader);

// Writes a reference bitmap as a TIFF of one page (see addTiffPage).
bool writeTiff(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

// A TIFF being written a page a directory: beginTiffFile, addTiffPage for
// each page in order, then endTiffFile, which closes the file also after a
// failure (a writer that failed takes no more pages). The caller removes a
// file it ends after a failure.
struct TiffSession;
struct TiffPageWriter {
    TiffSession* session = nullptr;
    int32_t pages = 0;
    bool failed = false;
};

bool beginTiffFile(const std::string& path, TiffPageWriter* writer, std::string* error);

// One directory from a reference bitmap that holds its rows, written a row
// at a time: a 1-bit page of black and white (in either order) as CCITT
// Group 4 with the photometric interpretation its entry 0 says; a palette
// that is the grey ramp of its depth as min-is-black grey; another palette
// (two-colour ones too) as a palette image; 24 bits as RGB; all but Group 4
// Deflate-compressed. A resolution above 0 is kept in dots per inch.
bool addTiffPage(TiffPageWriter* writer, BitmapDescriptor* bitmap, std::string* error);

// Closes the file; false with why when a page or the close failed.
bool endTiffFile(TiffPageWriter* writer, std::string* error);

}  // namespace pcxtool

#endif
