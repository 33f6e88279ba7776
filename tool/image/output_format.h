// The formats an output is written in, by the names --format takes and by
// the extensions of output names: PNG, Netpbm (pnm, pbm, pgm and ppm all
// give the Netpbm kind that holds the page), a plain PCX file, a DCX file,
// a TIFF file (tiff or tif) and a PDF file, the last three of several pages.
#ifndef PCXTOOL_IMAGE_OUTPUT_FORMAT_H
#define PCXTOOL_IMAGE_OUTPUT_FORMAT_H

#include <string>

#include "image/format.h"

namespace pcxtool {

enum class OutputKind { PNG, NETPBM, PCX, DCX, TIFF, PDF };

struct OutputFormat {
    const char* name;       // as --format takes it, and the extension it writes
    OutputKind kind;
    bool severalPages;      // one file of this format holds several pages
};

// The format --format names (png pnm pbm pgm ppm pcx dcx tiff tif pdf), or
// null.
const OutputFormat* outputFormatNamed(const std::string& name);

// The format an output name's extension asks for, or null when it has none
// of these extensions.
const OutputFormat* outputFormatOfName(const std::string& path);

// The names --format takes, for messages: "png, ..., tif or pdf".
std::string outputFormatNames();

// The picture format that writes a PNG or Netpbm output; null for the
// others.
const ImageFormat* pictureWriter(const OutputFormat& format);

// Whether the format's pages go through the page writer of a document:
// TIFF or PDF.
bool isDocument(const OutputFormat& format);

}  // namespace pcxtool

#endif
