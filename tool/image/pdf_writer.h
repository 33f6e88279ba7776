// PDF files written page by page through qpdf: one PDF page per reference
// bitmap, sized from the bitmap's resolution so that it prints at its real
// size, the picture filling the page.
//
// A page of 1 bit is embedded as CCITT Group 4 (made by libtiff's encoder),
// a stencil mask that paints its black (or, of other two colours, entry 1)
// over the page filled with its white (entry 0), so that renderers draw it
// pixel for pixel. Pages of 2, 4 and 8 bits are Flate-compressed, as grey
// samples when the palette is the grey ramp of the depth and through an
// indexed colour space of their palette otherwise; 24-bit pages as RGB;
// rows of 8-bit samples (grey, RGB) through the PNG Paeth filter first.
// A bitmap of no resolution is taken at 72 dots per inch (one pixel a
// point); one stating only one of the two takes it for both.
//
// Memory: a page's rows are compressed a row at a time into a spool file
// (unlinked at once) beside the output, so the writer holds no page once
// addPdfPage returns; qpdf holds the small dictionaries of every page
// added until endPdf, and while it writes the file it holds one page's
// compressed data at a time.
//
//     PdfWriter writer;
//     bool ok = beginPdf(path, &writer, &error);
//     for (each page) ok = ok && addPdfPage(&writer, bitmap, &error);
//     ok = ok && endPdf(&writer, &error);
//     closePdf(&writer);   // on every path; after a failure the output is incomplete
#ifndef PCXTOOL_IMAGE_PDF_WRITER_H
#define PCXTOOL_IMAGE_PDF_WRITER_H

#include <cstdint>
#include <string>

#include "refkernel/imgkernel.h"

namespace pcxtool {

struct PdfDocument;

// The spool file the pages' compressed image data is appended to, and its
// length so far.
struct PdfSpool {
    int fd = -1;
    int64_t size = 0;
};

// What a PDF being written holds; every field starts empty, and closePdf
// releases what is set. The document refers to the spool here: the record
// stays where it was begun until it is closed.
struct PdfWriter {
    int output = -1;                   // the file written
    PdfSpool spool;
    PdfDocument* document = nullptr;   // the qpdf document and its pages
    int32_t pages = 0;
};

// The resolution a page is sized by, in dots per inch, for each axis.
struct PdfPageResolution {
    int32_t x = 0;
    int32_t y = 0;
};

// The resolution a bitmap's page is sized by: its own, the one it states
// for both when it states only one, 72 when it states none.
PdfPageResolution pdfPageResolution(const BitmapDescriptor* bitmap);

// The page's side in points for a side of pixels at dpi, a ten-thousandth
// of a point at most short of it, so that a renderer at that resolution
// makes exactly pixels of it, not one more.
double pdfPageSide(int32_t pixels, int32_t dpi);

// Creates path (replacing a file there) and the spool beside it, or, where
// none can be made there (an output named through /proc/self/fd), in
// $TMPDIR or /tmp. Errors are texts without the file name.
bool beginPdf(const std::string& path, PdfWriter* writer, std::string* error);

// The same with the spool in the given folder: for an output whose own
// folder is not where it will end up, such as a working file.
bool beginPdfSpooledIn(const std::string& path, const std::string& spoolFolder,
                       PdfWriter* writer, std::string* error);

// Adds the bitmap (1, 2, 4, 8 or 24 bits, with its palette and resolution)
// as the next page. Its rows are read here and not kept. A page that fails
// is not added; the pages before it stay, and more may follow.
bool addPdfPage(PdfWriter* writer, BitmapDescriptor* bitmap, std::string* error);

// Writes the file of the pages added (at least one) and closes it.
bool endPdf(PdfWriter* writer, std::string* error);

// Releases what the writer holds, whatever it reached.
void closePdf(PdfWriter* writer);

// A PDF of the one bitmap, as the picture formats' writers are called.
bool writePdf(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

}  // namespace pcxtool

#endif
