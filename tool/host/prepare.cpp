#include "host/prepare.h"

#include "host/problems.h"
#include "host/progress.h"
#include "image/format.h"
#include "pages/colour_count.h"
#include "pages/depth_choice.h"
#include "pages/page_bitmap.h"
#include "pages/quantize.h"
#include "pages/streamed_page.h"

namespace pcxtool {

namespace {

// The depth for the image (the lossless default for 0), with the colours it
// uses as far as the choice needs them: count(limit, &use) counts them, or
// fails with the message set. A refusal counts them to 256, which decides
// depth 8 of an RGB image and names the count.
template <typename Count>
bool chooseDepth(const std::string& png, const Image& image, int32_t requestedDepth, Count count,
                 ColourUse* use, int32_t* depth, std::string* error)
{
    std::string why;
    if (!count(requestedDepth == 8 ? 256 : 16, use))
        return false;
    *depth = requestedDepth != 0 ? requestedDepth : defaultDepth(image, *use);
    bool keeps = depthKeepsColours(image, *use, *depth, &why);
    if (!keeps && use->overLimit && use->limit < 256) {
        if (!count(256, use))
            return false;
        keeps = depthKeepsColours(image, *use, *depth, &why);
    }
    if (!keeps) {
        *error = png + ": depth " + std::to_string(*depth) + " would lose colours: " + why;
        return false;
    }
    if (!fitsPage(image, *depth, &why)) {
        *error = png + ": " + why;
        return false;
    }
    return true;
}

std::string noBitmapProblem(const std::string& png, const Image& image)
{
    return png + ": no memory for a " + std::to_string(image.width) + " x " +
           std::to_string(image.height) + " bitmap";
}

// A streamed source's message names its file: one of a picture of several
// names the page.
std::string namedAsPage(const std::string& message, const PreparedPage& page)
{
    const std::string named = page.file + ": ";
    if (page.name.empty() || message.compare(0, named.size(), named) != 0)
        return message;
    return page.name + message.substr(page.file.size());
}

// Whether the depth's page needs no colour count of an image: 24 bits, or 8
// bits of an indexed image whose palette has every entry its depth can
// name (the count then cannot change the page).
bool countUnneeded(const Image& image, int32_t depth)
{
    return depth == 24 ||
           (depth == 8 && image.indexed &&
            image.palette.size() >= (size_t{1} << image.bitsPerPixel));
}

// The depth for the image whose rows the source gives, and a streamed source
// bitmap that reads them when the save asks; the source goes with the
// bitmap, or is released.
bool makeStreamedPage(const std::string& png, int32_t requestedDepth, const Image& shape,
                      RowSource source, PreparedPage* page, std::string* error)
{
    ColourUse use;
    int32_t depth = 0;
    bool readFailed = false;
    auto count = [&](int32_t limit, ColourUse* counted) {
        if (bothEntriesSuffice(shape, requestedDepth, limit, counted))
            return true;
        if (!countUnneeded(shape, requestedDepth)) {
            readFailed = !countSourceColours(shape, source, limit, counted, error);
            return !readFailed;
        }
        *counted = ColourUse{};
        counted->limit = limit;
        return true;
    };
    if (!chooseDepth(png, shape, requestedDepth, count, &use, &depth, error)) {
        // A file that cannot be read to its end is reported as such, as
        // when it is read whole before the depth is chosen.
        if (!readFailed)
            sourceReadsWhole(shape, source, error);
        releaseRowSource(&source);
        return false;
    }
    if (source.countOver != nullptr)
        source.countOver(source.context);
    page->bitmap = makeStreamedSourceBitmap(shape, use, depth, source);
    if (page->bitmap == nullptr) {
        *error = noBitmapProblem(png, shape);
        return false;
    }
    page->depth = depth;
    return true;
}

}  // namespace

bool prepareImage(const std::string& png, int32_t requestedDepth, Image* image,
                  PreparedPage* page, std::string* error)
{
    ColourUse use;
    int32_t depth = 0;
    auto count = [&](int32_t limit, ColourUse* counted) {
        *counted = countColours(*image, limit);
        return true;
    };
    if (!chooseDepth(png, *image, requestedDepth, count, &use, &depth, error))
        return false;
    page->bitmap = makeSourceBitmap(image, use, depth);
    if (page->bitmap == nullptr) {
        *error = noBitmapProblem(png, *image);
        return false;
    }
    page->depth = depth;
    return true;
}

bool reduceColours(const Context& context, const std::string& name, int32_t requestedDepth,
                   Image* image, std::string* note, std::string* error)
{
    const int32_t depth = requestedDepth != 0 ? requestedDepth : 8;
    if (!context.quantize || depth > 8 || !countColours(*image, 1 << depth).overLimit)
        return true;
    Image reduced;
    std::string why;
    if (!quantizeImage(*image, QuantizeRequest{depth, context.dither}, &reduced, &why)) {
        releaseImage(&reduced);
        *error = name + ": " + why;
        return false;
    }
    *note = name + ": reduced from " + std::to_string(distinctColours(*image)) +
            " colours to " + std::to_string(reduced.palette.size()) +
            (context.dither ? " (dithered)" : " (not dithered)");
    releaseImage(image);
    *image = std::move(reduced);
    reduced = Image{};
    return true;
}

bool preparePage(Context* context, const std::string& file, int32_t image,
                 const std::string& name, int32_t requestedDepth, bool dropAlpha,
                 PreparedPage* page, std::string* note, std::string* error)
{
    ImageReadOptions options;
    options.dropAlpha = dropAlpha;
    options.maxPixels = context->maxPixels;
    options.image = image;
    // A Netpbm file's rows, and a simple PNG's, are read as the save asks
    // for them, never held all at once; a reduction needs them all.
    Image shape;
    RowSource source;
    if (!context->quantize && openImageRows(file, options, &shape, &source)) {
        if (name != file) {
            page->file = file;
            page->name = name;
        }
        const bool made = makeStreamedPage(name, requestedDepth, shape, source, page, error);
        if (!made)
            *error = namedAsPage(*error, *page);
        return made;
    }
    Image whole;
    std::string why;
    bool made = readImageFile(file, options, &whole, &why);
    if (!made)
        *error = name + ": " + why;
    else
        made = reduceColours(*context, name, requestedDepth, &whole, note, error) &&
               prepareImage(name, requestedDepth, &whole, page, error);
    releaseImage(&whole);
    return made;
}

void releasePage(PreparedPage* page)
{
    if (page->bitmap != nullptr)
        releaseSourceBitmap(page->bitmap);
    page->bitmap = nullptr;
}

bool savePage(Context* context, const std::string& file, const std::string& shownName,
              const PreparedPage& page, const SavePlan& plan, std::string* error)
{
    if (!ensureHost(context, error))
        return false;
    SavePlan atDepth = plan;
    atDepth.bitsPerPixel = page.depth;
    RowMeter meter;
    rowMeterStart(&meter, context->progress,
                  shownName + ": page " + std::to_string(plan.pageNumber), page.bitmap->height);
    int32_t rc = hostSave(context->host, file, page.bitmap, atDepth, &meter);
    rowMeterEnd(&meter);
    if (rc != SUCCESS) {
        // A streamed source that could not give a row says why, naming
        // itself, as it would have when read whole before the save.
        const std::string source = namedAsPage(sourceProblem(page.bitmap), page);
        *error = source.empty() ? pageLabel(shownName, plan.pageNumber) + saveProblem(rc) : source;
        return false;
    }
    return true;
}

}  // namespace pcxtool
