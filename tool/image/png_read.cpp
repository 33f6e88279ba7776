// PNG read through libpng's row interface, with its checks on.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/png_format.h"
#include "image/png_session.h"

namespace pcxtool {

namespace {

// libpng asks its reader for every chunk header, chunk and checksum
// separately; a buffer of this size makes them few reads of the file.
constexpr size_t PNG_READ_BUFFER_SIZE = size_t{256} << 10;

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

// What the header said, and the rows libpng gives after the transforms.
struct ReadFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = 0;
    int bitDepth = 0;        // as stored in the file
    bool interlaced = false;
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

// One PNG being read: libpng's context, and what the rows are checked for.
struct PngState {
    PngSession session;
    ReadFacts facts;
    bool direct = false;            // libpng's rows are the image's rows
    std::vector<uint8_t> raw;       // rows with alpha, before it is dropped
    bool marked[256] = {};          // palette entries tRNS makes less than opaque
    bool anyMarked = false;
    bool transparent = false;       // a pixel read so far is not opaque
};

PngState* stateOf(ImageReader* reader)
{
    return static_cast<PngState*>(reader->state);
}

// Opens the file, checks its signature and makes libpng's structures. False
// with why.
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
    facts->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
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

bool readOneRow(PngSession* session, png_bytep row)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_row(session->png, row, nullptr);
    return true;
}

// Every pass of an interlaced image over all its rows.
bool readEveryPass(PngSession* session, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_image(session->png, rows);
    return true;
}

// What follows the last row, checked as libpng checks it.
bool readEnd(PngSession* session)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_read_end(session->png, nullptr);
    return true;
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
        image->indexed = true;
        image->bitsPerPixel = facts.channels == 1 ? facts.sampleDepth : 8;
        setGreyRamp(image, facts.channels == 1 && facts.bitDepth < 8 ? 1 << facts.bitDepth : 256);
    } else {
        image->indexed = false;
        image->bitsPerPixel = 24;
    }
    if (facts.metres) {
        image->xDpi = pixelsPerMetreToDpi(facts.xPixelsPerUnit);
        image->yDpi = pixelsPerMetreToDpi(facts.yPixelsPerUnit);
    }
}

// Whether the rows libpng gives may go to a page as a save asks for them:
// grey, palette or RGB without alpha or tRNS (whose transparency is checked
// over the whole image before the page is made), not interlaced.
bool streamable(const ReadFacts& facts)
{
    const bool opaque = facts.colorType == PNG_COLOR_TYPE_GRAY ||
                        facts.colorType == PNG_COLOR_TYPE_PALETTE ||
                        facts.colorType == PNG_COLOR_TYPE_RGB;
    return opaque && !facts.hasTrns && (facts.channels == 1 || facts.channels == 3) &&
           !facts.interlaced;
}

// A row libpng gave (in read) into the image's row out: the alpha channel
// dropped where there is one (grey + alpha or RGBA, 8 bits a sample), the
// bits past the last pixel cleared (a PNG leaves them unspecified), and a
// pixel that is not opaque noted.
void takeRow(PngState* state, const Image& shape, const uint8_t* read, uint8_t* out)
{
    const ReadFacts& facts = state->facts;
    const size_t width = facts.width;
    if (!state->direct) {
        const size_t colours = facts.channels == 2 ? 1 : 3;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* pixel = read + x * (colours + 1);
            for (size_t c = 0; c < colours; ++c)
                out[colours * x + c] = pixel[c];
            if (pixel[colours] != 255)
                state->transparent = true;
        }
        return;
    }
    const size_t bits = width * static_cast<size_t>(shape.bitsPerPixel);
    if (bits % 8 != 0)
        out[bits / 8] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
    if (!state->anyMarked || state->transparent)
        return;
    for (size_t x = 0; x < width && !state->transparent; ++x)
        state->transparent = state->marked[entryAt(out, x, shape.bitsPerPixel)];
}

std::string damaged(const PngState& state)
{
    return std::string("damaged PNG: ") + state.session.message;
}

// An interlaced image: every row at once, through a buffer of them all when
// they carry alpha.
bool readInterlacedRows(ImageReader* reader, uint8_t* rows, size_t stride, std::string* error)
{
    PngState* state = stateOf(reader);
    const ReadFacts& facts = state->facts;
    std::vector<png_bytep> pointers(facts.height);
    if (!state->direct)
        state->raw.resize(facts.rowBytes * facts.height);
    for (uint32_t y = 0; y < facts.height; ++y)
        pointers[y] = state->direct ? rows + stride * y : state->raw.data() + facts.rowBytes * y;
    if (!readEveryPass(&state->session, pointers.data())) {
        *error = damaged(*state);
        return false;
    }
    for (uint32_t y = 0; y < facts.height; ++y)
        takeRow(state, reader->shape, pointers[y], rows + stride * y);
    std::vector<uint8_t>().swap(state->raw);
    return true;
}

}  // namespace

bool openPng(ImageReader* reader, std::string* error)
{
    auto* state = new PngState;
    reader->state = state;
    if (!startReading(&state->session, reader->path, error))
        return false;
    ReadFacts& facts = state->facts;
    const int64_t maxPixels = reader->options.maxPixels;
    if (!readInfo(&state->session, maxPixels, &facts)) {
        *error = damaged(*state);
        return false;
    }
    if (facts.overLimit) {
        *error = std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                 " pixels is over the limit of " + std::to_string(maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    describeImage(facts, &reader->shape);
    state->direct = facts.channels == 1 || facts.channels == 3;
    if (facts.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < facts.transCount && i < 256; ++i) {
            state->marked[i] = facts.transAlpha[i] != 255;
            state->anyMarked = state->anyMarked || state->marked[i];
        }
    }
    reader->wholeOnly = facts.interlaced;
    reader->streamable = streamable(facts);
    if (!state->direct && !facts.interlaced)
        state->raw.resize(facts.rowBytes);
    return true;
}

bool readPngRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                 std::string* error)
{
    if (reader->wholeOnly)
        return readInterlacedRows(reader, rows, stride, error);
    PngState* state = stateOf(reader);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* out = rows + stride * static_cast<size_t>(i);
        uint8_t* read = state->direct ? out : state->raw.data();
        if (!readOneRow(&state->session, read)) {
            *error = damaged(*state);
            return false;
        }
        takeRow(state, reader->shape, read, out);
    }
    return true;
}

bool finishPng(ImageReader* reader, std::string* error)
{
    PngState* state = stateOf(reader);
    if (!readEnd(&state->session)) {
        *error = damaged(*state);
        return false;
    }
    if (state->transparent && !reader->options.dropAlpha) {
        *error = "has transparent pixels, which a PCX page cannot hold (--drop-alpha keeps "
                 "their colours and drops the transparency)";
        return false;
    }
    return true;
}

void closePng(ImageReader* reader)
{
    PngState* state = stateOf(reader);
    PngSession* session = &state->session;
    if (session->png != nullptr)
        png_destroy_read_struct(&session->png, session->info != nullptr ? &session->info : nullptr,
                                nullptr);
    if (session->file != nullptr)
        std::fclose(session->file);
    delete state;
    reader->state = nullptr;
}

}  // namespace pcxtool
