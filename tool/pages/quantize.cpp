// Colour reduction through libimagequant. The library reads the picture a
// row at a time through a callback (no second copy of it as RGBA) and maps
// it to 8-bit indices, which are packed to the depth asked for.
#include "pages/quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace pcxtool {

namespace {

// Turns a picture into an indexed one by two routes. The first scans the pixels, giving each new
// colour the next index, and gives up once the depth's limit is passed. Only then does the second
// route wipe the rows and run libimagequant in a fixed order: attributes, image, quantize,
// dithering, remap. The library's handles sit in one job struct that is released once at the end,
// whether or not every step succeeded. Pixels are read through one helper on both routes, so both
// see the same colours.
struct LiqMessage {
    liq_error code;
    const char* text;
};

constexpr LiqMessage LIQ_MESSAGES[] = {
    {LIQ_QUALITY_TOO_LOW, "the colours cannot be reduced within the quality asked for"},
    {LIQ_VALUE_OUT_OF_RANGE, "a setting is out of range"},
    {LIQ_OUT_OF_MEMORY, "out of memory"},
    {LIQ_ABORTED, "aborted"},
    {LIQ_BITMAP_NOT_AVAILABLE, "the picture's pixels are not available"},
    {LIQ_BUFFER_TOO_SMALL, "the buffer for the mapped pixels is too small"},
    {LIQ_INVALID_POINTER, "an invalid pointer was given"},
    {LIQ_UNSUPPORTED, "the picture is not supported"},
};

// A code missing from the table still gives a usable message, with its number in place of a text.
std::string liqMessage(liq_error code)
{
    for (const LiqMessage& message : LIQ_MESSAGES)
        if (message.code == code)
            return std::string("libimagequant: ") + message.text;
    return "libimagequant: error " + std::to_string(static_cast<int>(code));
}

// What libimagequant holds; each is freed when set.
struct LiqJob {
    liq_attr* attributes = nullptr;
    liq_image* image = nullptr;
    liq_result* result = nullptr;
};

// Handles not reached before a failure are still null and are skipped. The pointers are not reset,
// so a job is released once only.
void releaseLiqJob(LiqJob* job)
{
    if (job->result != nullptr)
        liq_result_destroy(job->result);
    if (job->image != nullptr)
        liq_image_destroy(job->image);
    if (job->attributes != nullptr)
        liq_attr_destroy(job->attributes);
}

// An index past the palette reads as black, so such pixels share one palette entry with real black
// ones when colours are counted.
Rgb pixelAt(const Image& picture, const uint8_t* row, size_t x)
{
    if (!picture.indexed)
        return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    const uint8_t entry = entryAt(row, x, picture.bitsPerPixel);
    return entry < picture.palette.size() ? picture.palette[entry] : Rgb{};
}

uint32_t keyOf(const Rgb& c)
{
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// Below 8 bits the entry is ORed in, leftmost pixel in the highest bits, so the target bits must
// be zero beforehand. At depth 4, pixel 3 starts at bit 12: byte 1, shift 0, the low half. At
// depth 1, pixel 10 gives byte 1, shift 5.
void storeEntry(uint8_t* row, size_t x, int32_t depth, uint8_t entry)
{
    if (depth == 8) {
        row[x] = entry;
        return;
    }
    const size_t bit = x * static_cast<size_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | entry << shift);
}

void startReduced(const Image& picture, int32_t depth, Image* reduced)
{
    releaseImage(reduced);
    *reduced = Image{};
    reduced->width = picture.width;
    reduced->height = picture.height;
    reduced->indexed = true;
    reduced->bitsPerPixel = depth;
    reduced->xDpi = picture.xDpi;
    reduced->yDpi = picture.yDpi;
    // Allocation is given nothing but the image, so the size and depth have to be set before it.
    allocateImageRows(reduced);
}

// The picture's colours when there are at most limit, each pixel's index
// into them stored; false as soon as there are more.
bool mapExactly(const Image& picture, size_t limit, Image* reduced)
{
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<Rgb> colours;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = imageRow(picture, y);
        uint8_t* out = reduced->rows + reduced->stride * static_cast<size_t>(y);
        for (size_t x = 0; x < static_cast<size_t>(picture.width); ++x) {
            const Rgb colour = pixelAt(picture, row, x);
            auto found = index.find(keyOf(colour));
            if (found == index.end()) {
                // Tested only for a colour not met yet, so a picture of exactly limit colours
                // passes. It also keeps the new index at 255 or less when limit is 256, so the
                // cast to a byte loses nothing.
                if (colours.size() == limit)
                    return false;
                found = index.emplace(keyOf(colour), static_cast<uint8_t>(colours.size())).first;
                colours.push_back(colour);
            }
            storeEntry(out, x, reduced->bitsPerPixel, found->second);
        }
    }
    // Set only on success; after a false return the palette is still empty, but the rows hold the
    // indices stored so far.
    reduced->palette = colours;
    return true;
}

void clearRows(Image* image)
{
    for (int32_t y = 0; y < image->height; ++y)
        std::fill_n(image->rows + image->stride * static_cast<size_t>(y), image->stride,
                    uint8_t{0});
}

// libimagequant's row callback: the picture's row as opaque RGBA.
void giveRow(liq_color out[], int y, int width, void* context)
{
    const Image& picture = *static_cast<const Image*>(context);
    const uint8_t* row = imageRow(picture, y);
    for (int x = 0; x < width; ++x) {
        const Rgb c = pixelAt(picture, row, static_cast<size_t>(x));
        out[x] = liq_color{c.r, c.g, c.b, 255};
    }
}

// Chooses the palette and maps the pixels to it, row y's indices at rows[y].
bool chooseAndMap(LiqJob* job, const Image& picture, const QuantizeRequest& request,
                  std::vector<unsigned char*>* rows, std::string* error)
{
    job->attributes = liq_attr_create();
    if (job->attributes == nullptr) {
        *error = liqMessage(LIQ_OUT_OF_MEMORY);
        return false;
    }
    if (liq_error rc = liq_set_max_colors(job->attributes, 1 << request.depth); rc != LIQ_OK) {
        *error = liqMessage(rc);
        return false;
    }
    // The const_cast is there because the context parameter is a plain void pointer; giveRow turns
    // it back into a const Image and only reads it. The picture must outlive the job, since rows
    // are fetched on demand.
    job->image = liq_image_create_custom(job->attributes, giveRow,
                                         const_cast<Image*>(&picture), picture.width,
                                         picture.height, 0.0);
    if (job->image == nullptr) {
        *error = liqMessage(LIQ_UNSUPPORTED);
        return false;
    }
    if (liq_error rc = liq_image_quantize(job->image, job->attributes, &job->result);
        rc != LIQ_OK) {
        *error = liqMessage(rc);
        return false;
    }
    if (liq_error rc = liq_set_dithering_level(job->result, request.dither ? 1.0f : 0.0f);
        rc != LIQ_OK) {
        *error = liqMessage(rc);
        return false;
    }
    if (liq_error rc = liq_write_remapped_image_rows(job->result, job->image, rows->data());
        rc != LIQ_OK) {
        *error = liqMessage(rc);
        return false;
    }
    return true;
}

// Copies the colours out, because the palette belongs to the result and goes when the job is
// released. It is called after the remap, which may still adjust the palette. Alpha is dropped, as
// giveRow passes every pixel as opaque.
void takePalette(LiqJob* job, Image* reduced)
{
    const liq_palette* palette = liq_get_palette(job->result);
    reduced->palette.clear();
    for (unsigned i = 0; i < palette->count; ++i)
        reduced->palette.push_back(
            Rgb{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
}

void packIndices(const std::vector<uint8_t>& indices, Image* reduced)
{
    const auto width = static_cast<size_t>(reduced->width);
    for (int32_t y = 0; y < reduced->height; ++y) {
        const uint8_t* from = indices.data() + width * static_cast<size_t>(y);
        uint8_t* out = reduced->rows + reduced->stride * static_cast<size_t>(y);
        for (size_t x = 0; x < width; ++x)
            storeEntry(out, x, reduced->bitsPerPixel, from[x]);
    }
}

bool depthReduced(int32_t depth)
{
    return depth == 1 || depth == 4 || depth == 8;
}

}  // namespace

bool quantizeImage(const Image& picture, const QuantizeRequest& request, Image* reduced,
                   std::string* error)
{
    // Checked before startReduced, so an unsupported depth leaves reduced untouched.
    if (!depthReduced(request.depth)) {
        *error = "colours are reduced to a depth of 1, 4 or 8 bits, not " +
                 std::to_string(request.depth);
        return false;
    }
    startReduced(picture, request.depth, reduced);
    if (mapExactly(picture, size_t{1} << request.depth, reduced))
        return true;
    // The abandoned exact pass left indices in the rows, and packIndices would OR the new ones
    // over them.
    clearRows(reduced);
    // At 8 bits the indices go straight into the rows; below, a byte a pixel
    // first.
    const bool packed = request.depth < 8;
    std::vector<uint8_t> indices;
    // One byte a pixel whatever the depth: 1000 by 1000 pixels take 1,000,000 bytes. The factors
    // are widened first, so the product is not computed in 32-bit int.
    if (packed)
        indices.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    // The library writes through one pointer per row, which lets the 8-bit case follow the stride
    // of reduced while the temporary buffer has rows exactly width bytes apart.
    std::vector<unsigned char*> rows(static_cast<size_t>(picture.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = packed ? indices.data() + static_cast<size_t>(picture.width) * y
                         : reduced->rows + reduced->stride * y;
    LiqJob job;
    const bool mapped = chooseAndMap(&job, picture, request, &rows, error);
    if (mapped) {
        takePalette(&job, reduced);
        if (packed)
            packIndices(indices, reduced);
    }
    // Runs after a failure too, freeing whatever chooseAndMap had created by then.
    releaseLiqJob(&job);
    return mapped;
}

}  // namespace pcxtool
