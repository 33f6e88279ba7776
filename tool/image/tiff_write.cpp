// TIFF written through libtiff, one directory a page, a row at a time.
#include <vector>

#include "image/tiff_format.h"
#include "image/tiff_session.h"

namespace pcxtool {

namespace {

// libtiff gathers a strip's coded bytes in a buffer of this size and
// appends them to the strip each time it fills, so a page written as one
// strip is not held whole.
constexpr tmsize_t CODED_BUFFER_BYTES = tmsize_t{64} << 10;

// How a page is stored.
struct PagePlan {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 3;
    bool predictor = false;          // horizontal differencing before Deflate
    std::vector<uint16_t> red, green, blue;  // the colour map of a palette image
};

bool isBlack(const Rgb& c)
{
    return c.r == 0 && c.g == 0 && c.b == 0;
}

bool isWhite(const Rgb& c)
{
    return c.r == 255 && c.g == 255 && c.b == 255;
}

// Whether entry i is the grey i * 255 / (count - 1), which is what a reader shows for sample i
// when 0 is black, so that no colour map has to be stored. Four entries must be 0, 85, 170 and
// 255; sixteen go up in steps of 17. The division needs a count of at least 2.
bool isGreyRamp(const Rgb* entries, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
        if (!(entries[i] == Rgb{v, v, v}))
            return false;
    }
    return true;
}

// Chooses the storage from the depth and the palette: RGB for 24 bits, then fax coding for pure
// black and white, plain grey for a ramp, and a colour map for the rest. The depth must be one
// that addTiffPage lets through, since 1 << depth entries have to fit the 256 of the local array.
PagePlan planFor(BitmapDescriptor* bitmap)
{
    PagePlan plan;
    const int32_t depth = bitmap->bitsPerPixel;
    if (depth == 24) {
        plan.predictor = true;
        return plan;
    }
    plan.samplesPerPixel = 1;
    plan.bitsPerSample = static_cast<uint16_t>(depth);
    const int count = 1 << depth;
    Rgb entries[256];
    bitmapPalette(bitmap, entries);
    if (depth == 1 && ((isBlack(entries[0]) && isWhite(entries[1])) ||
                       (isWhite(entries[0]) && isBlack(entries[1])))) {
        // Bilevel: the fax coding, its pixel values as stored.
        plan.compression = COMPRESSION_CCITTFAX4;
        // The photometric follows the palette instead of the pixels being inverted: when entry 0
        // is white, a stored 0 bit is declared to mean white.
        plan.photometric = isWhite(entries[0]) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        return plan;
    }
    // A one-bit ramp is black then white and has already returned above, so this can hold only at
    // 2, 4 and 8 bits. Differencing is asked for at 8 bits alone, because libtiff's horizontal
    // predictor does not take samples narrower than a byte.
    if (isGreyRamp(entries, count)) {
        plan.photometric = PHOTOMETRIC_MINISBLACK;
        plan.predictor = depth == 8;
        return plan;
    }
    plan.photometric = PHOTOMETRIC_PALETTE;
    for (int i = 0; i < count; ++i) {
        // Colour map values are 16 bits wide. Multiplying by 257 repeats the byte in both halves,
        // so 0 stays 0, 128 becomes 32896 and 255 becomes the full 65535.
        plan.red.push_back(static_cast<uint16_t>(entries[i].r * 257));
        plan.green.push_back(static_cast<uint16_t>(entries[i].g * 257));
        plan.blue.push_back(static_cast<uint16_t>(entries[i].b * 257));
    }
    return plan;
}

// The directory's fields; false when libtiff refused one.
bool setFields(TIFF* tiff, BitmapDescriptor* bitmap, const PagePlan& plan, int32_t page)
{
    const auto width = static_cast<uint32_t>(bitmap->width);
    const auto height = static_cast<uint32_t>(bitmap->height);
    // The chain stops at the first field libtiff refuses. The second page number value is the
    // total, where 0 means that it is not known, as pages are added one at a time.
    bool set = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1 &&
               TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
               TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
               TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, plan.bitsPerSample) == 1 &&
               TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, plan.samplesPerPixel) == 1 &&
               TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, plan.photometric) == 1 &&
               TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
               TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
               TIFFSetField(tiff, TIFFTAG_COMPRESSION, plan.compression) == 1 &&
               TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page),
                            static_cast<uint16_t>(0)) == 1;
    // libtiff reads 1 << bitsPerSample values from each of the three arrays, so the sample size
    // must be set before the map.
    if (set && plan.photometric == PHOTOMETRIC_PALETTE)
        set = TIFFSetField(tiff, TIFFTAG_COLORMAP, plan.red.data(), plan.green.data(),
                           plan.blue.data()) == 1;
    // The predictor tag belongs to the Deflate codec and is known to libtiff only once the
    // compression has been set.
    if (set && plan.predictor)
        set = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    // Resolution is written only when both directions are known; with either at 0 all three tags
    // are left out.
    if (set && bitmap->xResolution > 0 && bitmap->yResolution > 0)
        set = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(bitmap->xResolution)) ==
                  1 &&
              TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(bitmap->yResolution)) ==
                  1 &&
              TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    // A fax page is one strip, as fax readers expect; others in strips of
    // about 8 KiB, which Deflate codes as well as one and readers take a
    // piece at a time.
    const uint32_t rowsPerStrip =
        plan.compression == COMPRESSION_CCITTFAX4 ? height : TIFFDefaultStripSize(tiff, 0);
    // The default strip size is worked out from the width and sample layout, so it has to be asked
    // for after those fields. The null buffer makes libtiff allocate the memory and free it
    // itself.
    return set && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
           TIFFWriteBufferSetup(tiff, nullptr, CODED_BUFFER_BYTES) == 1;
}

// The rows, each copied first: libtiff's coders may change the row they
// are given, and the bitmap stays as it is.
bool writeRows(TIFF* tiff, BitmapDescriptor* bitmap)
{
    // The packed row length, rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 5 pixels
    // of 24 bits take 15. Widening before the multiplication keeps a large width from overflowing
    // 32 bits.
    const size_t rowBytes =
        (static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->bitsPerPixel) + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* stored = rkBitmapRow(bitmap, y);
        if (stored == nullptr)
            return false;
        row.assign(stored, stored + rowBytes);
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1)
            return false;
    }
    return true;
}

}  // namespace

bool beginTiffFile(const std::string& path, TiffPageWriter* writer, std::string* error)
{
    *writer = TiffPageWriter{};
    // Stays allocated even when the open fails, so endTiffFile has to be called in either case to
    // free it.
    writer->session = new TiffSession;
    if (openTiffSession(writer->session, path, "w", error))
        return true;
    writer->failed = true;
    return false;
}

bool addTiffPage(TiffPageWriter* writer, BitmapDescriptor* bitmap, std::string* error)
{
    TiffSession* session = writer->session;
    // A failure is lasting: after one page fails, each later page is refused here without touching
    // libtiff.
    if (writer->failed || session == nullptr || session->tiff == nullptr) {
        *error = "the TIFF file failed before this page";
        return false;
    }
    const int32_t depth = bitmap->bitsPerPixel;
    // Besides empty bitmaps this keeps out depths that planFor could not handle, as it shifts by
    // the depth and fills a fixed array.
    if (bitmap->width < 1 || bitmap->height < 1 || rkBitmapRow(bitmap, 0) == nullptr ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24)) {
        writer->failed = true;
        *error = "the bitmap holds no pixels";
        return false;
    }
    const PagePlan plan = planFor(bitmap);
    TIFF* tiff = session->tiff;
    // The fields must come before the rows, which are coded according to them. TIFFWriteDirectory
    // then completes the page and leaves an empty directory for the next one.
    if (!setFields(tiff, bitmap, plan, writer->pages) || !writeRows(tiff, bitmap) ||
        TIFFWriteDirectory(tiff) != 1) {
        writer->failed = true;
        *error = tiffMessage(*session, "a page cannot be written");
        return false;
    }
    // Counts completed pages only, and so is also the zero-based number of the next page.
    ++writer->pages;
    return true;
}

bool endTiffFile(TiffPageWriter* writer, std::string* error)
{
    TiffSession* session = writer->session;
    if (session == nullptr) {
        *error = "no TIFF file is being written";
        return false;
    }
    // Closing comes before the verdict because it can still write data, and TIFFClose returns
    // nothing: a failure there shows only in the session's message. The session is freed whatever
    // the outcome, so a second call finds none and is refused.
    closeTiffSession(session);
    const bool written = !writer->failed && session->message.empty() && writer->pages > 0;
    if (!written)
        *error = writer->pages == 0 && !writer->failed ? "no page was written"
                                                        : tiffMessage(*session, "not written");
    delete session;
    writer->session = nullptr;
    return written;
}

bool writeTiff(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    TiffPageWriter writer;
    std::string why;
    bool written = beginTiffFile(path, &writer, error) && addTiffPage(&writer, bitmap, error);
    // The end also runs after a failed begin or page, to close the file and free the session. Its
    // reason goes to a separate string, so that it replaces no earlier error.
    if (writer.session != nullptr && !endTiffFile(&writer, &why) && written) {
        *error = why;
        written = false;
    }
    return written;
}

}  // namespace pcxtool
