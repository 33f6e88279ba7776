/*
 * Turns the text of one input into a list of page sources, and later turns one such source into a
 * page ready to be saved. expandInput tries the bracketed form first, then tells PCX and DCX files
 * from picture files, and appends one entry per page or picture. An entry's page number steers
 * what follows: 0 sends prepareSource to preparePage, while a number from 1 has the page decoded
 * through the module into an Image, reduced in colours where asked, and given its depth. The
 * decoded bitmap changes owner on the way, from loadPageBitmap to the Image, which prepareSource
 * releases.
 */
#include "host/sources.h"

#include <algorithm>

#include "files/files.h"
#include "host/extract.h"
#include "host/page_choice.h"
#include "host/page_count.h"
#include "host/problems.h"
#include "host/row_watch.h"
#include "image/format.h"
#include "pages/colour_count.h"
#include "pages/depth_choice.h"

namespace pcxtool {

namespace {

bool isContainer(FileKind kind)
{
    return kind == FileKind::PCX || kind == FileKind::DCX;
}

void addPages(const std::string& file, const std::vector<int32_t>& pages,
              std::vector<PageSource>* sources)
{
    for (int32_t page : pages)
        sources->push_back(PageSource{file, page});
}

// How many pictures a picture file holds; false with the message naming it.
bool countPictures(const std::string& file, int32_t* count, std::string* error)
{
    std::string why;
    if (!countImages(file, count, &why)) {
        *error = file + ": " + why;
        return false;
    }
    // A count of 0 would let expandPictures append nothing and still report success, so it is
    // turned into an error here.
    if (*count < 1) {
        *error = file + ": holds no picture";
        return false;
    }
    return true;
}

void addPictures(const std::string& file, const std::vector<int32_t>& pictures, int32_t count,
                 std::vector<PageSource>* sources)
{
    // Listed pictures count from 1 but PageSource::image from 0: picture 3 of a TIFF of 5 is
    // stored as image 2 of 5, and sourceName adds the 1 back.
    for (int32_t picture : pictures)
        sources->push_back(PageSource{file, 0, picture - 1, count});
}

// Every picture of a picture file, in order. A file of no picture format is
// one source, which reading refuses.
bool expandPictures(const std::string& file, std::vector<PageSource>* sources,
                    std::string* error)
{
    int32_t count = 1;
    if (looksLikeImage(file) && !countPictures(file, &count, error))
        return false;
    for (int32_t picture = 0; picture < count; ++picture)
        sources->push_back(PageSource{file, 0, picture, count});
    return true;
}

// "FILE[LIST]" (namesListedPages holds): the pages LIST names of FILE, a
// PCX, DCX or TIFF file (a TIFF's pictures are its pages).
bool expandListed(Context* context, const std::string& input, std::vector<PageSource>* sources,
                  std::string* error)
{
    std::string file;
    std::string text;
    // The result can be dropped because expandInput has already had true for this input; the call
    // is made again for the two parts.
    namesListedPages(input, &file, &text);
    const FileLook look = lookAt(file);
    if (look.kind == FileKind::MISSING) {
        *error = input + ": no such file, nor " + file;
        return false;
    }
    const bool pictures = !isContainer(look.kind);
    if (pictures && !mayHoldSeveralImages(file)) {
        *error = input + ": pages are taken only from a PCX, DCX or TIFF file, and " + file +
                 " is none";
        return false;
    }
    PageList list;
    int32_t pages = 0;
    std::vector<int32_t> chosen;
    // The order matters: the list is parsed before the file's pages are counted, and choosePages
    // needs both the list and the count. Nothing is appended to sources until all three succeed.
    if (!parsePageList(input, text, &list, error) ||
        !(pictures ? countPictures(file, &pages, error)
                   : countReadablePages(context, file, &pages, error)) ||
        !choosePages(file, list, pages, &chosen, error))
        return false;
    if (pictures)
        addPictures(file, chosen, pages, sources);
    else
        addPages(file, chosen, sources);
    return true;
}

// The picture of a loaded page: its bitmap's rows, palette and resolution;
// the image owns the bitmap from here on.
void takePageBitmap(BitmapDescriptor* bitmap, Image* image)
{
    image->width = bitmap->width;
    image->height = bitmap->height;
    image->bitsPerPixel = bitmap->bitsPerPixel;
    image->indexed = bitmap->bitsPerPixel != 24;
    image->bitmap = bitmap;
    image->rows = rkBitmapRow(bitmap, 0);
    image->stride = static_cast<size_t>(bitmap->bytesPerLine);
    image->xDpi = bitmap->xResolution;
    image->yDpi = bitmap->yResolution;
    if (!image->indexed)
        return;
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    // Takes no more entries than a pixel can address: a 4-bit bitmap with 256 palette entries
    // gives 16.
    const int32_t usable = std::min(count, int32_t{1} << image->bitsPerPixel);
    if (entries == nullptr || usable <= 0) {
        // As the page is written out: a grey ramp from black.
        setGreyRamp(image, 1 << image->bitsPerPixel);
        return;
    }
    // Kernel entries are blue, green, red, 0.
    for (int32_t i = 0; i < usable; ++i)
        image->palette.push_back(Rgb{entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]});
}

// Decodes the page into image, refusing a page cut short unless it is kept.
bool loadPage(Context* context, const PageSource& source, Image* image, std::string* note,
              std::string* error)
{
    BitmapDescriptor* bitmap = nullptr;
    if (!loadPageBitmap(context, source, &bitmap, note, error))
        return false;
    takePageBitmap(bitmap, image);
    return true;
}

// The page's own depth when a page can be saved at it and it keeps every
// colour; 0 otherwise (the lossless default then decides).
int32_t ownDepth(const Image& image)
{
    const int32_t depth = image.bitsPerPixel;
    if (depth == 8 || depth == 24)
        return depth;
    if (depth != 1 && depth != 4)
        return 0;
    std::string why;
    // Only depths 1 and 4 get here, and 16 is as many values as a 4-bit pixel can take. The reason
    // in why is dropped, since 0 is a choice left to prepareImage and not an error.
    return depthKeepsColours(image, countColours(image, 16), depth, &why) ? depth : 0;
}

}  // namespace

bool loadPageBitmap(Context* context, const PageSource& source, BitmapDescriptor** loaded,
                    std::string* note, std::string* error)
{
    PageInfo info;
    BitmapDescriptor* bitmap = nullptr;
    if (!pageBitmap(context, source.file, source.page, &info, &bitmap, error))
        return false;
    const std::string label = pageLabel(source.file, source.page);
    RowWatch watch;
    watch.keepTruncated = context->keepTruncated;
    const int32_t rc =
        watchedLoad(context, source.file, source.page, bitmap, rkLineCallback, nullptr, &watch);
    // Asked before rc is looked at: a refusing watch stops the load from its row callback, so the
    // user should read that the page is cut short, whatever code the stopped load returned.
    bool done = !truncatedRefused(watch, bitmap, label, error);
    if (done && rc != SUCCESS) {
        *error = label + loadProblem(rc);
        done = false;
    }
    if (!done) {
        // The caller gets the bitmap only on success, so on either failure it has to be destroyed
        // here; loaded and note are then left as they were.
        rkBitmapDestroy(bitmap);
        return false;
    }
    *note = truncatedNote(watch, bitmap, label);
    *loaded = bitmap;
    return true;
}

bool namesListedPages(const std::string& input, std::string* file, std::string* list)
{
    // The last bracket opens the list, so a file name may hold brackets itself: "a[1].pcx[2-3]"
    // gives "a[1].pcx" and "2-3".
    const size_t open = input.rfind('[');
    // The list needs at least one character: "a[3]" has size 4 and open 1 and passes, "a[]" with
    // size 3 does not. The file is looked up last, only for text that already has the right form.
    if (open == std::string::npos || open == 0 || input.size() < open + 3 ||
        input.back() != ']' || lookAt(input).kind != FileKind::MISSING)
        return false;
    if (file != nullptr)
        *file = input.substr(0, open);
    if (list != nullptr)
        *list = input.substr(open + 1, input.size() - open - 2);
    return true;
}

bool expandInput(Context* context, const std::string& input, std::vector<PageSource>* sources,
                 std::string* error)
{
    if (namesListedPages(input))
        return expandListed(context, input, sources, error);
    if (!isContainer(lookAt(input).kind))
        return expandPictures(input, sources, error);
    int32_t pages = 0;
    if (!countReadablePages(context, input, &pages, error))
        return false;
    // Pages run from 1 because page 0 marks a picture file.
    for (int32_t page = 1; page <= pages; ++page)
        sources->push_back(PageSource{input, page});
    return true;
}

std::string sourceName(const PageSource& source)
{
    if (source.page != 0)
        return source.file + ": page " + std::to_string(source.page);
    if (source.images > 1)
        return source.file + ": page " + std::to_string(source.image + 1);
    return source.file;
}

bool prepareSource(Context* context, const PageSource& source, int32_t requestedDepth,
                   bool dropAlpha, PreparedPage* page, std::string* note, std::string* error)
{
    // loadPage sets the note only when it succeeds, so clearing it first keeps an earlier source's
    // note from surviving a failure.
    note->clear();
    const std::string name = sourceName(source);
    if (source.page == 0)
        return preparePage(context, source.file, source.image, name, requestedDepth, dropAlpha,
                           page, note, error);
    Image image;
    // Nothing to release on this path: the image takes a bitmap only after loadPageBitmap has
    // succeeded.
    if (!loadPage(context, source, &image, note, error))
        return false;
    std::string reducedNote;
    bool made = reduceColours(*context, name, requestedDepth, &image, &reducedNote, error);
    // One line says both of a page cut short and reduced.
    if (!reducedNote.empty())
        *note = note->empty() ? reducedNote : *note + "; " + reducedNote;
    // Worked out after reduceColours, which is handed the image to change, so with no depth
    // requested the choice follows the image's depth as it stands now.
    const int32_t depth = requestedDepth != 0 ? requestedDepth : ownDepth(image);
    made = made && prepareImage(name, depth, &image, page, error);
    // Reached whether or not the steps above succeeded, so the page's bitmap is given up on
    // failure too.
    releaseImage(&image);
    return made;
}

}  // namespace pcxtool
