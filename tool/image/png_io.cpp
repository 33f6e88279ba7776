#include "image/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>


namespace pcxtool {

namespace {

constexpr int32_t MAX_HEADER_DPI = 32767;
constexpr double METRES_PER_INCH = 0.0254;
// libpng asks its reader for every chunk header, chunk and checksum
// separately; a buffer of this size makes them few reads of the file.
constexpr size_t PNG_READ_BUFFER_SIZE = size_t{256} << 10;

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp in the function that made the call. The functions
// holding a setjmp keep only trivially destructible locals.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message);
    longjmp(png_jmpbuf(png), 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng reports a fault of the image data's zlib stream found after the
// last row (a wrong check, or damage in data past the rows) only as a
// warning, as it does for data past the rows, which it drops. The fault
// fails the read here as libpng's error would; anything else warned of is
// passed over.
void onPngReadWarning(png_structp png, png_const_charp message)
{
    static const char IMAGE_DATA[] = "IDAT: ";
    const size_t prefix = sizeof IMAGE_DATA - 1;
    if (std::strncmp(message, IMAGE_DATA, prefix) != 0 ||
        std::strcmp(message + prefix, "Extra compressed data") == 0 ||
        std::strcmp(message + prefix, "Too much image data") == 0)
        return;
    onPngError(png, message);
}

void closeSession(PngSession* session)
{
    if (session->png != nullptr)
        png_destroy_read_struct(&session->png, session->info != nullptr ? &session->info : nullptr,
                                nullptr);
    if (session->file != nullptr)
        std::fclose(session->file);
    session->png = nullptr;
    session->info = nullptr;
    session->file = nullptr;
}

// Opens the file, checks its signature and makes libpng's structures to
// read the rest with libpng's own checks: a critical chunk whose CRC is
// wrong, or a zlib stream whose check is, fails; an ancillary chunk whose
// CRC is wrong is dropped. False with why; the caller closes the session
// either way.
bool startReading(PngSession* session, const std::string& path, std::string* error)
{
    session->file = std::fopen(path.c_str(), "rbe");
    if (session->file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::setvbuf(session->file, nullptr, _IOFBF, PNG_READ_BUFFER_SIZE);
    uint8_t signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, session->file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        *error = "not a PNG file";
        return false;
    }
    session->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, session, onPngError, onPngReadWarning);
    if (session->png != nullptr)
        session->info = png_create_info_struct(session->png);
    if (session->info == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_init_io(session->png, session->file);
    png_set_sig_bytes(session->png, sizeof signature);
    // The image data is read and inflated in pieces of this size.
    png_set_compression_buffer_size(session->png, PNG_READ_BUFFER_SIZE);
    return true;
}

// What the reading core learned besides the pixels.
struct ReadFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = 0;
    int bitDepth = 0;        // as stored in the file
    int channels = 0;        // after the transforms
    int sampleDepth = 0;     // after the transforms
    size_t rowBytes = 0;     // after the transforms
    bool hasTrns = false;
    int transCount = 0;
    uint8_t transAlpha[256] = {};
    Rgb palette[256];
    int paletteCount = 0;
    bool metres = false;
    uint32_t xPixelsPerUnit = 0;
    uint32_t yPixelsPerUnit = 0;
    bool overLimit = false;
};

// Reads the header and sets up the transforms: palette indices and grey
// samples stay packed as stored, 16-bit samples become 8-bit, a grey or RGB
// tRNS colour becomes an alpha channel to test. Returns false with
// session->message set on a libpng error.
bool readInfo(PngSession* session, int64_t maxPixels, ReadFacts* facts)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_structp png = session->png;
    png_infop info = session->info;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    facts->width = png_get_image_width(png, info);
    facts->height = png_get_image_height(png, info);
    facts->colorType = png_get_color_type(png, info);
    facts->bitDepth = png_get_bit_depth(png, info);
    if (static_cast<int64_t>(facts->width) * facts->height > maxPixels) {
        facts->overLimit = true;
        return true;
    }
    png_colorp plte = nullptr;
    if (facts->colorType == PNG_COLOR_TYPE_PALETTE &&
        png_get_PLTE(png, info, &plte, &facts->paletteCount) != 0) {
        for (int i = 0; i < facts->paletteCount && i < 256; ++i)
            facts->palette[i] = Rgb{plte[i].red, plte[i].green, plte[i].blue};
    }
    facts->hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (facts->hasTrns && facts->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_bytep alpha = nullptr;
        png_get_tRNS(png, info, &alpha, &facts->transCount, nullptr);
        for (int i = 0; i < facts->transCount && i < 256; ++i)
            facts->transAlpha[i] = alpha[i];
    }
    int unit = 0;
    if (png_get_pHYs(png, info, &facts->xPixelsPerUnit, &facts->yPixelsPerUnit, &unit) != 0)
        facts->metres = unit == PNG_RESOLUTION_METER;

    if (facts->bitDepth == 16)
        png_set_scale_16(png);
    if (facts->colorType != PNG_COLOR_TYPE_PALETTE && facts->hasTrns) {
        png_set_tRNS_to_alpha(png);
        png_set_expand_gray_1_2_4_to_8(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    facts->channels = png_get_channels(png, info);
    facts->sampleDepth = png_get_bit_depth(png, info);
    facts->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Reads every row into rows; false with session->message set on a libpng error.
bool readRows(PngSession* session, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_image(session->png, rows);
    png_read_end(session->png, nullptr);
    return true;
}

// Clears the bits past the last pixel of every row, which a PNG leaves
// unspecified.
void clearRowTails(Image* image)
{
    const size_t bits = static_cast<size_t>(image->width) * image->bitsPerPixel;
    if (bits % 8 == 0)
        return;
    const auto keep = static_cast<uint8_t>(0xFF00u >> (bits % 8));
    for (int32_t y = 0; y < image->height; ++y)
        image->rows[image->stride * static_cast<size_t>(y) + bits / 8] &= keep;
}

// Drops the alpha channel of rows read with one (grey + alpha or RGBA, 8
// bits a sample) into the image; true when a pixel is not opaque.
bool dropAlphaChannel(const ReadFacts& facts, const std::vector<uint8_t>& raw, Image* image)
{
    const size_t width = facts.width;
    const size_t colours = facts.channels == 2 ? 1 : 3;
    bool transparent = false;
    for (uint32_t y = 0; y < facts.height; ++y) {
        const uint8_t* row = &raw[facts.rowBytes * y];
        uint8_t* out = image->rows + image->stride * y;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + x * (colours + 1);
            for (size_t c = 0; c < colours; ++c)
                out[colours * x + c] = pixel[c];
            if (pixel[colours] != 255)
                transparent = true;
        }
    }
    return transparent;
}

// Whether a pixel of the palette image uses an entry that tRNS makes less
// than opaque.
bool usesTransparentEntry(const ReadFacts& facts, const Image& image)
{
    bool marked[256] = {};
    bool any = false;
    for (int i = 0; i < facts.transCount && i < 256; ++i) {
        marked[i] = facts.transAlpha[i] != 255;
        any = any || marked[i];
    }
    if (!any)
        return false;
    bool found = false;
    visitFirstUses(image, [&](uint8_t entry) {
        found = marked[entry];
        return !found;
    });
    return found;
}

// The image's shape and palette from what the header said.
void describeImage(const ReadFacts& facts, Image* image)
{
    image->width = static_cast<int32_t>(facts.width);
    image->height = static_cast<int32_t>(facts.height);
    if (facts.colorType == PNG_COLOR_TYPE_PALETTE) {
        image->indexed = true;
        image->bitsPerPixel = facts.sampleDepth;
        image->palette.assign(facts.palette, facts.palette + facts.paletteCount);
    } else if (facts.channels <= 2) {
        // Grey: the sample is the index into a ramp of its depth.
        int levels = facts.channels == 1 && facts.bitDepth < 8 ? 1 << facts.bitDepth : 256;
        image->indexed = true;
        image->bitsPerPixel = facts.channels == 1 ? facts.sampleDepth : 8;
        image->palette.resize(static_cast<size_t>(levels));
        for (int i = 0; i < levels; ++i) {
            auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
            image->palette[static_cast<size_t>(i)] = Rgb{v, v, v};
        }
    } else {
        image->indexed = false;
        image->bitsPerPixel = 24;
    }
    if (facts.metres) {
        image->xDpi = pixelsPerMetreToDpi(facts.xPixelsPerUnit);
        image->yDpi = pixelsPerMetreToDpi(facts.yPixelsPerUnit);
    }
}

// Reads the pixels into the image: straight into its rows when the
// transformed rows have its layout, else through a buffer that loses the
// alpha channel. Sets *transparent when a pixel is not opaque.
bool readPixels(PngSession* session, const ReadFacts& facts, Image* image, bool* transparent)
{
    allocateImageRows(image);
    std::vector<png_bytep> rows(facts.height);
    const bool direct = facts.channels == 1 || facts.channels == 3;
    std::vector<uint8_t> raw;
    if (direct) {
        for (uint32_t y = 0; y < facts.height; ++y)
            rows[y] = image->rows + image->stride * y;
    } else {
        raw.resize(facts.rowBytes * facts.height);
        for (uint32_t y = 0; y < facts.height; ++y)
            rows[y] = raw.data() + facts.rowBytes * y;
    }
    if (!readRows(session, rows.data()))
        return false;
    if (!direct)
        *transparent = dropAlphaChannel(facts, raw, image);
    clearRowTails(image);
    if (facts.colorType == PNG_COLOR_TYPE_PALETTE)
        *transparent = usesTransparentEntry(facts, *image);
    return true;
}

// Writes the rows of a reference bitmap; false with session->message set on
// a libpng error.
bool writeCore(PngSession* session, BitmapDescriptor* bitmap, const png_color* palette,
               int paletteCount, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_structp png = session->png;
    png_infop info = session->info;
    png_init_io(png, session->file);
    const bool rgb = bitmap->bitsPerPixel == 24;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap->width),
                 static_cast<png_uint_32>(bitmap->height), rgb ? 8 : bitmap->bitsPerPixel,
                 rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!rgb)
        png_set_PLTE(png, info, palette, paletteCount);
    if (bitmap->xResolution > 0 && bitmap->yResolution > 0)
        png_set_pHYs(png, info, dpiToPixelsPerMetre(bitmap->xResolution),
                     dpiToPixelsPerMetre(bitmap->yResolution), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

uint32_t dpiToPixelsPerMetre(int32_t dpi)
{
    if (dpi <= 0)
        return 0;
    return static_cast<uint32_t>(std::lround(dpi / METRES_PER_INCH));
}

int32_t pixelsPerMetreToDpi(uint32_t pixelsPerMetre)
{
    long dpi = std::lround(pixelsPerMetre * METRES_PER_INCH);
    if (dpi > MAX_HEADER_DPI)
        return MAX_HEADER_DPI;
    return static_cast<int32_t>(dpi);
}

bool readPng(const std::string& path, const PngReadOptions& options, Image* image,
             std::string* error)
{
    PngSession session;
    if (!startReading(&session, path, error)) {
        closeSession(&session);
        return false;
    }
    ReadFacts facts;
    bool transparent = false;
    bool read = readInfo(&session, options.maxPixels, &facts);
    if (read && !facts.overLimit) {
        describeImage(facts, image);
        read = readPixels(&session, facts, image, &transparent);
    }
    closeSession(&session);
    if (!read) {
        *error = std::string("damaged PNG: ") + session.message;
        return false;
    }
    if (facts.overLimit) {
        *error = std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                 " pixels is over the limit of " + std::to_string(options.maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    if (transparent && !options.dropAlpha) {
        *error = "has transparent pixels, which a PCX page cannot hold (--drop-alpha keeps "
                 "their colours and drops the transparency)";
        return false;
    }
    return true;
}

namespace {

// A non-interlaced grey, palette or RGB PNG without tRNS, whose rows
// libpng gives one after the other as a save asks for them.
struct PngRows {
    PngSession session;
    std::string path;
    int64_t maxPixels = 0;
    ReadFacts facts;
    uint32_t next = 0;              // the row libpng gives next
    std::vector<uint8_t> passed;    // a row read to reach a later one
    std::vector<uint8_t> held;      // the first rows read, for a pass over them again
    uint32_t heldRows = 0;
    bool holding = true;            // every row read so far is held, in one pass of a count
};

// The most the first rows read are held for: the colour count's rows, which
// the save then takes without starting the file again.
constexpr size_t HELD_ROWS_BYTES = size_t{16} << 20;

// Opens the file and reads the PNG's header as readPng does; false on any
// failure, which readPng then reports.
bool openSession(PngRows* rows)
{
    PngSession* session = &rows->session;
    std::string ignored;
    if (!startReading(session, rows->path, &ignored))
        return false;
    rows->facts = ReadFacts{};
    rows->next = 0;
    return readInfo(session, rows->maxPixels, &rows->facts);
}

void closeRows(PngRows* rows)
{
    closeSession(&rows->session);
}

// Whether the rows libpng gives are the image's rows as readPng stores them,
// with no pixel it would have to see first: grey, palette or RGB without
// alpha or tRNS (whose transparency readPng checks over the whole image),
// not interlaced.
bool streamable(const PngRows& rows)
{
    const ReadFacts& facts = rows.facts;
    const bool opaque = facts.colorType == PNG_COLOR_TYPE_GRAY ||
                        facts.colorType == PNG_COLOR_TYPE_PALETTE ||
                        facts.colorType == PNG_COLOR_TYPE_RGB;
    return !facts.overLimit && opaque && !facts.hasTrns &&
           (facts.channels == 1 || facts.channels == 3) &&
           png_get_interlace_type(rows.session.png, rows.session.info) == PNG_INTERLACE_NONE;
}

bool readOneRow(PngSession* session, png_bytep row)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_row(session->png, row, nullptr);
    return true;
}

// What follows the last row: libpng checks the rest of the file as for a
// whole image.
bool readEnd(PngSession* session)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_end(session->png, nullptr);
    return true;
}

// Row y into out, its bits past the last pixel cleared: from the rows held,
// or from libpng, where a row before the one it gives next starts the file
// again. The rows of the first pass are held while they fit, and let go
// once a second pass has taken them.
bool readRowAt(PngRows* rows, uint32_t y, uint8_t* out, std::string* error)
{
    const size_t rowBytes = rows->facts.rowBytes;
    if (y < rows->next)
        rows->holding = false;
    if (y < rows->heldRows) {
        std::memcpy(out, rows->held.data() + rowBytes * y, rowBytes);
        // The second pass has taken them all.
        if (y + 1 == rows->heldRows) {
            std::vector<uint8_t>().swap(rows->held);
            rows->heldRows = 0;
        }
        return true;
    }
    if (y < rows->next || rows->session.png == nullptr) {
        closeRows(rows);
        if (!openSession(rows)) {
            *error = rows->path + ": reading failed: the PNG cannot be read again";
            closeRows(rows);
            return false;
        }
    }
    const ReadFacts& facts = rows->facts;
    bool read = true;
    while (read && rows->next < y) {
        read = readOneRow(&rows->session, rows->passed.data());
        ++rows->next;
    }
    read = read && readOneRow(&rows->session, out);
    ++rows->next;
    if (read && rows->next == facts.height)
        read = readEnd(&rows->session);
    if (!read) {
        *error = rows->path + ": damaged PNG: " + rows->session.message;
        closeRows(rows);
        return false;
    }
    const size_t bits = static_cast<size_t>(facts.width) *
                        static_cast<size_t>(facts.channels * facts.sampleDepth);
    if (bits % 8 != 0)
        out[bits / 8] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
    rows->holding = rows->holding && y == rows->heldRows &&
                    rows->held.size() + rowBytes <= HELD_ROWS_BYTES;
    if (rows->holding) {
        rows->held.insert(rows->held.end(), out, out + rowBytes);
        ++rows->heldRows;
    }
    return true;
}

bool readPngRows(void* context, int32_t first, int32_t count, uint8_t* out, std::string* error)
{
    auto* rows = static_cast<PngRows*>(context);
    if (first < 0 || count < 1 || int64_t{first} + count > int64_t{rows->facts.height}) {
        *error = rows->path + ": rows " + std::to_string(first) + " on are not in the image";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!readRowAt(rows, static_cast<uint32_t>(first + i), out + rows->facts.rowBytes * i,
                       error))
            return false;
    }
    return true;
}

// The rows read from now on are the save's own, read once: none is held.
void stopHoldingPngRows(void* context)
{
    static_cast<PngRows*>(context)->holding = false;
}

void releasePngRows(void* context)
{
    auto* rows = static_cast<PngRows*>(context);
    closeRows(rows);
    delete rows;
}

}  // namespace

bool openPngRows(const std::string& path, const PngReadOptions& options, Image* shape,
                 RowSource* source)
{
    auto* rows = new PngRows;
    rows->path = path;
    rows->maxPixels = options.maxPixels;
    if (!openSession(rows) || !streamable(*rows)) {
        releasePngRows(rows);
        return false;
    }
    rows->passed.resize(rows->facts.rowBytes);
    *shape = Image{};
    describeImage(rows->facts, shape);
    source->read = readPngRows;
    source->release = releasePngRows;
    source->countOver = stopHoldingPngRows;
    source->context = rows;
    return true;
}

bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    const int32_t depth = bitmap->bitsPerPixel;
    png_color palette[256] = {};
    int paletteCount = 0;
    if (depth != 24) {
        paletteCount = 1 << depth;
        int32_t count = 0;
        const uint8_t* entries = rkBitmapPalette(bitmap, &count);
        for (int i = 0; i < paletteCount; ++i) {
            if (entries != nullptr && i < count) {
                // Kernel entries are blue, green, red, 0.
                palette[i] = png_color{entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]};
            } else if (entries == nullptr || count <= 0) {
                auto v = static_cast<png_byte>(i * 255 / (paletteCount - 1));
                palette[i] = png_color{v, v, v};
            }
        }
    }
    std::vector<png_bytep> rows(static_cast<size_t>(bitmap->height));
    for (int32_t y = 0; y < bitmap->height; ++y) {
        rows[static_cast<size_t>(y)] = rkBitmapRow(bitmap, y);
        if (rows[static_cast<size_t>(y)] == nullptr) {
            *error = "the bitmap holds no pixels";
            return false;
        }
    }
    PngSession session;
    session.file = std::fopen(path.c_str(), "wb");
    if (session.file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onPngError,
                                          onPngWarning);
    if (session.png != nullptr)
        session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        png_destroy_write_struct(&session.png, nullptr);
        std::fclose(session.file);
        *error = "out of memory";
        return false;
    }
    bool written = writeCore(&session, bitmap, palette, paletteCount, rows.data());
    png_destroy_write_struct(&session.png, &session.info);
    bool closed = std::fclose(session.file) == 0;
    if (!written) {
        *error = session.message;
        return false;
    }
    if (!closed) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pcxtool
