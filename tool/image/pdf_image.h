// How a page's picture is put into a PDF image: its colour space and
// compression, told from the reference bitmap, and the encoders that append
// its compressed rows to the writer's spool file.
#ifndef PCXTOOL_IMAGE_PDF_IMAGE_H
#define PCXTOOL_IMAGE_PDF_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"
#include "image/pdf_writer.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

enum class PdfColourSpace { GREY, INDEXED, RGB };

struct PdfImagePlan {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerComponent = 8;   // the bitmap's depth; 8 for 24-bit pages
    PdfColourSpace colourSpace = PdfColourSpace::RGB;
    // A 1-bit page is a stencil mask coded as CCITT Group 4 that paints the
    // ink over the page filled with the paper: renderers draw a mask pixel
    // for pixel where they resample an image of samples. The ink is the
    // black of a black-and-white page, else entry 1.
    bool faxMask = false;
    Rgb ink;
    Rgb paper;
    // The fax coder codes 1 bits as black runs and the mask paints them:
    // a page whose ink is entry 0 is fed inverted.
    bool invertRows = false;
    // Rows of 8-bit samples (grey, RGB) go through the PNG Paeth filter
    // before Flate, which photographs and scans compress far better after.
    bool paethRows = false;
    int32_t bytesPerPixel = 0;      // of the filtered rows
    Rgb palette[256];               // indexed: paletteSize entries
    int32_t paletteSize = 0;
    size_t rowBytes = 0;            // of one PDF row, without padding
};

PdfImagePlan planPdfImage(BitmapDescriptor* bitmap);

// Where a page's compressed image data lies in the spool.
struct PdfSpan {
    int64_t offset = 0;
    int64_t length = 0;
};

// Opens the spool in folder, or, where folder is empty, beside the output
// and failing that in $TMPDIR or /tmp.
bool openPdfSpool(const std::string& folder, const std::string& outputPath, PdfSpool* spool,
                  std::string* error);
void closePdfSpool(PdfSpool* spool);

// Appends bytes to the spool; false with why.
bool spoolAppend(PdfSpool* spool, const uint8_t* bytes, size_t size, std::string* error);

// Reads size bytes at offset back; false with why.
bool spoolRead(const PdfSpool& spool, int64_t offset, uint8_t* bytes, size_t size,
               std::string* error);

// Appends the bitmap's rows, coded as CCITT Group 4 by libtiff, or
// Flate-compressed by zlib, and says where they lie.
bool spoolGroup4(const PdfImagePlan& plan, BitmapDescriptor* bitmap, PdfSpool* spool,
                 PdfSpan* span, std::string* error);
bool spoolFlate(const PdfImagePlan& plan, BitmapDescriptor* bitmap, PdfSpool* spool,
                PdfSpan* span, std::string* error);

}  // namespace pcxtool

#endif
