#include "host/tasks.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/pattern.h"
#include "image/format.h"

namespace pcxtool {

namespace {

std::string pageLabel(const std::string& file, int32_t page)
{
    return file + ": page " + std::to_string(page) + ": ";
}

// Why a file that is no PCX or DCX file cannot be read as one; empty when
// it may be one.
std::string kindProblem(const std::string& file, const FileLook& look)
{
    switch (look.kind) {
    case FileKind::MISSING:
        return file + ": no such file";
    case FileKind::NOT_REGULAR:
    case FileKind::UNREADABLE:
        return file + ": cannot be read: " + look.reason;
    case FileKind::EMPTY:
        return file + ": empty file, not a PCX or DCX file";
    case FileKind::PNG:
        return file + ": a PNG file, not a PCX or DCX file";
    case FileKind::OTHER:
        return file + ": not a PCX or DCX file";
    case FileKind::DCX:
        if (look.containerPages == 0)
            return file + ": the DCX directory lists no pages";
        return std::string();
    case FileKind::PCX:
        return std::string();
    }
    return std::string();
}

std::string infoProblem(const std::string& file, int32_t page, int32_t rc)
{
    if (rc == ERROR_FORMAT) {
        std::string why = explainPageHeader(file, page);
        return "not a PCX page of a supported kind" + (why.empty() ? "" : ": " + why);
    }
    if (rc == ERROR_OPEN)
        return "the file cannot be opened for reading";
    return resultWords(rc);
}

std::string loadProblem(int32_t rc)
{
    if (rc == ERROR_FORMAT)
        return "not a PCX page (damaged header)";
    if (rc == ERROR_SEEK)
        return "a seek within the page failed, or its 256-colour palette would lie before the "
               "start of the file (damaged page)";
    if (rc == ERROR_READ)
        return "reading the page's data failed";
    if (rc == ERROR_OPEN)
        return "the file cannot be opened for reading";
    return "decoding failed: " + resultWords(rc);
}

std::string saveProblem(int32_t rc)
{
    switch (rc) {
    case ERROR_WRITE:
        return "writing the page failed (disk full, or the directory has no free slot)";
    case ERROR_CREATE:
        return "the file cannot be created or opened for writing";
    case ERROR_READ:
        return "reading the file's directory or its page data failed";
    case ERROR_SEEK:
        return "a seek in the file failed (a file of 2 GiB or more cannot be edited)";
    case ERROR_BITS_PER_PIXEL:
        return "the kernel cannot convert the image to the requested depth";
    default:
        return "saving failed: " + resultWords(rc);
    }
}

constexpr size_t RAW_ROOM_BYTES = size_t{1} << 20;
// The first full room goes in at once: a page this short would pay more for
// starting and ending the writer thread than writing behind saves.
constexpr uint32_t RAW_ROOMS_WRITTEN_AT_ONCE = 1;

// The rows of a raw extract gather in one room of RAW_ROOM_BYTES while a
// writer thread writes the other, full one, so the copy into the system's
// cache overlaps decoding. One room is in flight at most. The fields from
// busy on are guarded by lock while the writer runs.
struct RawSink {
    FILE* file = nullptr;
    std::unique_ptr<uint8_t[]> filling;
    std::unique_ptr<uint8_t[]> spare;
    size_t filled = 0;
    uint32_t roomsFilled = 0;
    std::thread writer;
    bool writerRunning = false;
    std::mutex lock;
    std::condition_variable posted;
    std::condition_variable finished;
    bool busy = false;
    bool stopping = false;
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    bool failed = false;
};

bool writeBytes(FILE* file, const uint8_t* bytes, size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

// Writes each room posted until told to stop.
void rawWriterLoop(RawSink* sink)
{
    std::unique_lock<std::mutex> guard(sink->lock);
    for (;;) {
        sink->posted.wait(guard, [sink] { return sink->stopping || sink->busy; });
        if (!sink->busy)
            return;
        const uint8_t* bytes = sink->bytes;
        const size_t count = sink->count;
        guard.unlock();
        const bool written = writeBytes(sink->file, bytes, count);
        guard.lock();
        sink->failed = sink->failed || !written;
        sink->busy = false;
        sink->finished.notify_all();
    }
}

// Waits for the room in flight; false once any write has failed.
bool awaitRawRoom(RawSink* sink)
{
    if (!sink->writerRunning)
        return !sink->failed;
    std::unique_lock<std::mutex> guard(sink->lock);
    sink->finished.wait(guard, [sink] { return !sink->busy; });
    return !sink->failed;
}

bool startRawWriter(RawSink* sink)
{
    if (sink->writerRunning)
        return true;
    try {
        sink->writer = std::thread(rawWriterLoop, sink);
    } catch (const std::system_error&) {
        return false;
    }
    sink->writerRunning = true;
    return true;
}

// Hands the full room to the writer and fills the other; written here for
// the first rooms and where no writer can be had.
bool postRawRoom(RawSink* sink)
{
    if (!awaitRawRoom(sink))
        return false;
    if (sink->spare == nullptr || sink->roomsFilled++ < RAW_ROOMS_WRITTEN_AT_ONCE ||
        !startRawWriter(sink)) {
        sink->failed = !writeBytes(sink->file, sink->filling.get(), sink->filled);
        sink->filled = 0;
        return !sink->failed;
    }
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->bytes = sink->filling.get();
        sink->count = sink->filled;
        sink->busy = true;
    }
    sink->posted.notify_one();
    std::swap(sink->filling, sink->spare);
    sink->filled = 0;
    return true;
}

// Writes what is left after the room in flight, ends the writer and closes
// the file; false when a write or the close failed.
bool finishRawSink(RawSink* sink)
{
    const bool written =
        awaitRawRoom(sink) && writeBytes(sink->file, sink->filling.get(), sink->filled);
    if (sink->writerRunning) {
        {
            std::lock_guard<std::mutex> guard(sink->lock);
            sink->stopping = true;
        }
        sink->posted.notify_one();
        sink->writer.join();
        sink->writerRunning = false;
    }
    const bool closed = std::fclose(sink->file) == 0;
    sink->file = nullptr;
    return written && closed;
}

// Takes each delivered row as the kernel hands it: the bitmap's
// bytesPerLine bytes. A row larger than a room goes straight in.
int32_t KERNEL_CALL writeRawRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                                int32_t, int32_t, int32_t, void*)
{
    auto* sink = static_cast<RawSink*>(userData);
    const size_t bytes = static_cast<size_t>(bitmap->bytesPerLine);
    if (sink->filled + bytes > RAW_ROOM_BYTES && sink->filled > 0 && !postRawRoom(sink))
        return 0;
    if (bytes > RAW_ROOM_BYTES) {
        sink->failed = !awaitRawRoom(sink) || !writeBytes(sink->file, rowData, bytes);
        return sink->failed ? 0 : 1;
    }
    std::memcpy(sink->filling.get() + sink->filled, rowData, bytes);
    sink->filled += bytes;
    return 1;
}

// Watches the rows a load delivers for those the page's data did not fill
// (the row in which it ends and every row after it) and hands each row on:
// as delivered, or for such rows, when they are kept, a row of black. A row
// the data filled only in part is not kept either: its missing bytes, or a
// missing plane, would show colours the page does not hold.
struct RowWatch {
    bool keepTruncated = false;
    LineCallback next = nullptr;
    void* nextContext = nullptr;
    int32_t firstTruncated = -1;  // the first row flagged, or -1
    std::vector<uint8_t> blackRow;  // in the bitmap's layout, made at that row
    int32_t blackEntry = -1;        // the palette entry of black; -1 at 24 bits
    Rgb blackColour;
};

// The darkest entry of the bitmap's palette (least luma, the first of
// equals): black itself whenever the palette holds black. Entry 0 of a
// bitmap without a palette, which is written with a grey ramp from black.
int32_t darkestEntry(const BitmapDescriptor* bitmap, Rgb* colour)
{
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    const int32_t usable = std::min(count, int32_t{1} << bitmap->bitsPerPixel);
    *colour = Rgb{};
    if (entries == nullptr || usable <= 0)
        return 0;
    int32_t darkest = 0;
    uint32_t least = UINT32_MAX;
    for (int32_t i = 0; i < usable; ++i) {
        // Kernel entries are blue, green, red, 0.
        const uint8_t* e = entries + 4 * i;
        const uint32_t luma = 299u * e[2] + 587u * e[1] + 114u * e[0];
        if (luma < least) {
            least = luma;
            darkest = i;
            *colour = Rgb{e[2], e[1], e[0]};
        }
    }
    return darkest;
}

// A row of the bitmap's layout whose pixels are all black, the bytes past
// the last pixel zero as the module delivers them.
void makeBlackRow(RowWatch* watch, const BitmapDescriptor* bitmap)
{
    watch->blackRow.assign(static_cast<size_t>(std::max(bitmap->bytesPerLine, 0)), 0);
    const int32_t depth = bitmap->bitsPerPixel;
    if (depth == 24)
        return;
    watch->blackEntry = darkestEntry(bitmap, &watch->blackColour);
    const auto entry = static_cast<uint8_t>(watch->blackEntry);
    const size_t pixels = static_cast<size_t>(std::max(bitmap->width, 0));
    for (size_t x = 0; x < pixels; ++x) {
        const size_t bit = x * static_cast<size_t>(depth);
        if (bit / 8 >= watch->blackRow.size())
            break;
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        watch->blackRow[bit / 8] = static_cast<uint8_t>(watch->blackRow[bit / 8] | entry << shift);
    }
}

int32_t KERNEL_CALL watchRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                             int32_t rowFlags, int32_t rowIndex, int32_t rowCount, void*)
{
    auto* watch = static_cast<RowWatch*>(userData);
    if ((rowFlags & LINE_FLAG_TRUNCATED) != 0) {
        if (watch->firstTruncated < 0) {
            watch->firstTruncated = rowIndex;
            // Refused: the rest of the page need not be decoded.
            if (!watch->keepTruncated)
                return 0;
            makeBlackRow(watch, bitmap);
        }
        rowData = watch->blackRow.data();
    }
    return watch->next(watch->nextContext, bitmap, rowData, rowFlags, rowIndex, rowCount,
                       watch->nextContext);
}

// Loads the page through the watch into the callback next.
int32_t watchedLoad(Context* context, const std::string& file, int32_t page,
                    BitmapDescriptor* bitmap, LineCallback next, void* nextContext,
                    RowWatch* watch)
{
    watch->next = next;
    watch->nextContext = nextContext;
    return hostLoad(context->host, file, page, bitmap, watchRow, watch);
}

// "row 8" or "rows 5 to 8", counted from 1, from the first row flagged to
// the last.
std::string missingRows(const RowWatch& watch, const BitmapDescriptor* bitmap)
{
    const int32_t first = watch.firstTruncated + 1;
    return first >= bitmap->height ? "row " + std::to_string(bitmap->height)
                                   : "rows " + std::to_string(first) + " to " +
                                         std::to_string(bitmap->height);
}

std::string cutShort(const RowWatch& watch, const BitmapDescriptor* bitmap)
{
    return "the page is cut short: its data ends in row " +
           std::to_string(watch.firstTruncated + 1) + " of " + std::to_string(bitmap->height);
}

// Whether the watch refused the page; if so, why.
bool truncatedRefused(const RowWatch& watch, const BitmapDescriptor* bitmap,
                      const std::string& label, std::string* error)
{
    if (watch.firstTruncated < 0 || watch.keepTruncated)
        return false;
    *error = label + cutShort(watch, bitmap) + " (--keep-truncated writes it with " +
             missingRows(watch, bitmap) + " black)";
    return true;
}

// What a kept page cut short was written with; empty for a whole page.
std::string truncatedNote(const RowWatch& watch, const BitmapDescriptor* bitmap,
                          const std::string& label)
{
    if (watch.firstTruncated < 0)
        return std::string();
    std::string note = label + cutShort(watch, bitmap) + "; " + missingRows(watch, bitmap) +
                       " written black";
    const Rgb& c = watch.blackColour;
    if (watch.blackEntry >= 0 && !(c == Rgb{}))
        note += " (palette entry " + std::to_string(watch.blackEntry) + ", (" +
                std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
                "), the darkest: the palette holds no black)";
    return note;
}

bool loadIntoImage(Context* context, const std::string& file, int32_t page,
                   BitmapDescriptor* bitmap, const std::string& path, const ImageFormat* format,
                   RowWatch* watch, std::string* error)
{
    int32_t rc = watchedLoad(context, file, page, bitmap, rkLineCallback, nullptr, watch);
    if (truncatedRefused(*watch, bitmap, pageLabel(file, page), error))
        return false;
    if (rc != SUCCESS) {
        *error = pageLabel(file, page) + loadProblem(rc);
        return false;
    }
    std::string why;
    if (!format->write(path, bitmap, &why)) {
        *error = pageLabel(file, page) + "writing the " + format->name + " failed: " + why;
        return false;
    }
    return true;
}

bool loadIntoRaw(Context* context, const std::string& file, int32_t page, BitmapDescriptor* bitmap,
                 const std::string& path, RowWatch* watch, std::string* error)
{
    RawSink sink;
    sink.file = std::fopen(path.c_str(), "wb");
    if (sink.file == nullptr) {
        *error = pageLabel(file, page) + "cannot write the rows: " + std::strerror(errno);
        return false;
    }
    // Rooms go out in one write each, not through the stream's buffer.
    std::setvbuf(sink.file, nullptr, _IONBF, 0);
    sink.filling.reset(new uint8_t[RAW_ROOM_BYTES]);
    sink.spare.reset(new (std::nothrow) uint8_t[RAW_ROOM_BYTES]);
    int32_t rc = watchedLoad(context, file, page, bitmap, writeRawRow, &sink, watch);
    if (!finishRawSink(&sink)) {
        *error = pageLabel(file, page) + "writing the rows failed";
        return false;
    }
    if (truncatedRefused(*watch, bitmap, pageLabel(file, page), error))
        return false;
    if (rc != SUCCESS) {
        *error = pageLabel(file, page) + loadProblem(rc);
        return false;
    }
    return true;
}

}  // namespace

bool ensureHost(Context* context, std::string* error)
{
    if (context->hostReady)
        return true;
    if (!hostOpen(resolveModulePath(context->modulePath), &context->host, error))
        return false;
    context->hostReady = true;
    return true;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "pcxtool: %s\n", message.c_str());
    return EXIT_FAILED;
}

int usageError(const std::string& command, const std::string& message)
{
    std::string prefix = command.empty() ? "pcxtool" : "pcxtool " + command;
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", prefix.c_str(), message.c_str(),
                 prefix.c_str());
    return EXIT_USAGE;
}

bool countPages(Context* context, const std::string& file, int32_t* pages, std::string* error)
{
    FileLook look = lookAt(file);
    std::string problem = kindProblem(file, look);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    if (!ensureHost(context, error))
        return false;
    PageInfo info;
    int32_t rc = hostInfo(context->host, file, 1, &info);
    if (rc != SUCCESS) {
        *error = pageLabel(file, 1) + infoProblem(file, 1, rc);
        return false;
    }
    *pages = info.pages;
    return true;
}

bool countReadablePages(Context* context, const std::string& file, int32_t* pages,
                        std::string* error)
{
    if (countPages(context, file, pages, error))
        return true;
    // Page 1 of a container cannot be described: the count comes from
    // another page, or from the directory when none can be described.
    const FileLook look = lookAt(file);
    if (!context->hostReady || look.kind != FileKind::DCX || look.containerPages < 1)
        return false;
    for (int32_t page = 2; page <= look.containerPages; ++page) {
        PageInfo info;
        if (hostInfo(context->host, file, page, &info) == SUCCESS) {
            *pages = info.pages;
            return true;
        }
    }
    *pages = look.containerPages;
    return true;
}

std::string pageInfoProblem(const std::string& file, int32_t page, int32_t rc)
{
    return infoProblem(file, page, rc);
}

bool pageInfo(Context* context, const std::string& file, int32_t page, PageInfo* info,
              std::string* error)
{
    if (!ensureHost(context, error))
        return false;
    int32_t rc = hostInfo(context->host, file, page, info);
    if (rc != SUCCESS) {
        *error = pageLabel(file, page) + infoProblem(file, page, rc);
        return false;
    }
    return true;
}

bool pageSyntaxOk(const std::string& text, bool allowLast, std::string* error)
{
    int64_t number = 0;
    if ((allowLast && text == "last") || parseInteger(text, INT32_MIN, INT32_MAX, &number))
        return true;
    *error = "--page " + text + ": not a page number" + (allowLast ? " or 'last'" : "");
    return false;
}

bool choosePage(const std::string& file, const std::string& text, int32_t pages, bool allowLast,
                int32_t* page, std::string* error)
{
    if (allowLast && text == "last") {
        *page = pages;
        return true;
    }
    int64_t number = 0;
    if (!parseInteger(text, INT32_MIN, INT32_MAX, &number)) {
        *error = "--page " + text + ": not a page number" + (allowLast ? " or 'last'" : "");
        return false;
    }
    if (number < 1 || number > pages) {
        *error = file + ": page " + text + " is out of range: the file has " +
                 std::to_string(pages) + (pages == 1 ? " page" : " pages");
        return false;
    }
    *page = static_cast<int32_t>(number);
    return true;
}

bool extractPage(Context* context, const std::string& file, int32_t page,
                 const std::string& output, bool raw, std::string* note, std::string* error)
{
    note->clear();
    PageInfo info;
    if (!pageInfo(context, file, page, &info, error))
        return false;
    if (info.width < 1 || info.height < 1) {
        *error = pageLabel(file, page) + "the header's window is empty (" +
                 std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
        return false;
    }
    int64_t claimed = static_cast<int64_t>(info.width) * info.height;
    if (claimed > context->maxPixels) {
        *error = pageLabel(file, page) + "the header claims " + std::to_string(info.width) +
                 " x " + std::to_string(info.height) + " = " + std::to_string(claimed) +
                 " pixels, over the limit of " + std::to_string(context->maxPixels) +
                 " (raise it with --max-pixels)";
        return false;
    }
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        *error = pageLabel(file, page) + "no memory for a " + std::to_string(info.width) + " x " +
                 std::to_string(info.height) + " bitmap of " + std::to_string(info.bitsPerPixel) +
                 " bits per pixel";
        return false;
    }
    RowWatch watch;
    watch.keepTruncated = context->keepTruncated;
    bool done = writeOutput(
        output,
        [&](const std::string& path, std::string* why) {
            return raw ? loadIntoRaw(context, file, page, bitmap, path, &watch, why)
                       : loadIntoImage(context, file, page, bitmap, path, outputFormat(output),
                                       &watch, why);
        },
        error);
    if (done)
        *note = truncatedNote(watch, bitmap, pageLabel(file, page));
    rkBitmapDestroy(bitmap);
    return done;
}

namespace {

// "page 2", "pages 2 and 5", "pages 2, 5 and 7".
std::string pageList(const std::vector<int32_t>& pages)
{
    std::string text = pages.size() == 1 ? "page " : "pages ";
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            text += i + 1 == pages.size() ? " and " : ", ";
        text += std::to_string(pages[i]);
    }
    return text;
}

}  // namespace

int extractAllPages(Context* context, const std::string& file, const std::string& pattern,
                    bool raw)
{
    std::string error;
    int32_t pages = 0;
    if (!countReadablePages(context, file, &pages, &error))
        return fail(error);
    Progress progress;
    progress.enabled = context->progress;
    progress.total = pages;
    std::vector<int32_t> unwritten;
    for (int32_t page = 1; page <= pages; ++page) {
        progressStep(&progress, "page", page);
        std::string note;
        const bool written =
            extractPage(context, file, page, formatPattern(pattern, page), raw, &note, &error);
        if (written && note.empty())
            continue;
        progressDone(&progress);
        if (written) {
            notice(note);
            continue;
        }
        fail(error);
        unwritten.push_back(page);
    }
    progressDone(&progress);
    if (unwritten.empty())
        return EXIT_OK;
    return fail(file + ": " + pageList(unwritten) + " of " + std::to_string(pages) +
                " not written");
}

void notice(const std::string& message)
{
    std::fprintf(stderr, "pcxtool: %s\n", message.c_str());
}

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

// The depth for the image and its source bitmap, made from the image's rows.
bool makePage(const std::string& png, int32_t requestedDepth, Image* image, PreparedPage* page,
              std::string* error)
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

bool preparePage(Context* context, const std::string& png, int32_t requestedDepth,
                 bool dropAlpha, PreparedPage* page, std::string* error)
{
    ImageReadOptions options;
    options.dropAlpha = dropAlpha;
    options.maxPixels = context->maxPixels;
    // A Netpbm file's rows, and a simple PNG's, are read as the save asks
    // for them, never held all at once.
    Image shape;
    RowSource source;
    if (openImageRows(png, options, &shape, &source))
        return makeStreamedPage(png, requestedDepth, shape, source, page, error);
    Image image;
    std::string why;
    bool made = readImageFile(png, options, &image, &why);
    if (!made)
        *error = png + ": " + why;
    else
        made = makePage(png, requestedDepth, &image, page, error);
    releaseImage(&image);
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
    int32_t rc = hostSave(context->host, file, page.bitmap, atDepth);
    if (rc != SUCCESS) {
        // A streamed source that could not give a row says why, naming
        // itself, as it would have when read whole before the save.
        const std::string source = sourceProblem(page.bitmap);
        *error = source.empty() ? pageLabel(shownName, plan.pageNumber) + saveProblem(rc) : source;
        return false;
    }
    return true;
}

namespace {

// Whether a write the kernel held back failed when it went into the file
// since the last check; the message names the page it belonged to.
bool heldWritesFailed(PageTarget* target, const std::string& shownName, std::string* error)
{
    const uint32_t failures = rkHeldWriteFailures();
    if (failures == target->heldFailures)
        return false;
    target->heldFailures = failures;
    *error = pageLabel(shownName, target->pagesSaved) + saveProblem(ERROR_WRITE);
    return true;
}

}  // namespace

void targetStart(PageTarget* target, const std::string& file)
{
    target->file = file;
    target->pagesSaved = 0;
    target->heldFailures = rkHeldWriteFailures();
    target->holding = true;
    rkHoldWrites(1);
}

bool targetFor(PageTarget* target, const PreparedPage&, const std::string& shownName,
               std::string* file, std::string* error)
{
    if (heldWritesFailed(target, shownName, error))
        return false;
    *file = target->file;
    return true;
}

void targetPageSaved(PageTarget* target)
{
    ++target->pagesSaved;
}

bool targetFinish(PageTarget* target, const std::string& shownName, std::string* error)
{
    return !heldWritesFailed(target, shownName, error);
}

void targetDiscard(PageTarget* target)
{
    if (target->holding)
        rkHoldWrites(0);
    target->holding = false;
}

void progressStep(Progress* progress, const std::string& what, int32_t index)
{
    if (!progress->enabled || progress->total < 2)
        return;
    std::fprintf(stderr, "\rpcxtool: %s %d of %d", what.c_str(), index, progress->total);
    std::fflush(stderr);
    progress->shown = true;
}

void progressDone(Progress* progress)
{
    if (progress->shown)
        std::fputs("\n", stderr);
    progress->shown = false;
}

}  // namespace pcxtool
