/*
 * Decodes one page through the module and delivers it in one of two ways: loaded whole into a
 * bitmap that a format writer then encodes, or streamed row by row into a sink while the load
 * runs. The page's header is checked and its bitmap made before the output is touched. One
 * RowWatch runs through the job: the load is given it, the refusal of a page cut short reads it,
 * and the note after a success is made from it. Errors are set where they arise and passed up
 * unchanged, except that trouble with the working file gets the output's name in front.
 */
#include "host/extract.h"

#include "files/files.h"
#include "files/standard_streams.h"
#include "host/page_count.h"
#include "host/problems.h"
#include "host/raw_sink.h"
#include "host/row_watch.h"
#include "image/format.h"
#include "image/png_format.h"
#include "image/pnm_format.h"

namespace pcxtool {

namespace {

// Writes output through write(path): into a working file renamed over the
// output on success, or straight into the output when it is no regular file
// (a device such as /dev/null) or the temporary file standard output gets.
template <typename WriteFunction>
bool writeOutput(const std::string& output, WriteFunction write, std::string* error)
{
    FileLook look = lookAt(output);
    // A rename over a device would put a regular file in its place, so such an output is written
    // where it stands.
    if (look.kind == FileKind::NOT_REGULAR || isOutputSpool(output))
        return write(output, error);
    Scratch scratch;
    if (!scratchCreate(output, std::string(), &scratch, error)) {
        *error = output + ": " + *error;
        return false;
    }
    // An output stores nothing that is not still in its source.
    scratch.durable = false;
    if (!write(scratch.path, error)) {
        // The function that failed has set the error already; dropping the working file leaves an
        // earlier output as it was.
        scratchDiscard(&scratch);
        return false;
    }
    if (!scratchCommit(&scratch, error)) {
        *error = output + ": " + *error;
        return false;
    }
    return true;
}

// The load ends before a writer is started, so a refused page never reaches the encoder.
bool loadIntoImage(Context* context, const std::string& file, int32_t page,
                   BitmapDescriptor* bitmap, const std::string& path,
                   const ImageFormat* format, RowWatch* watch, std::string* error)
{
    int32_t rc = watchedLoad(context, file, page, bitmap, rkLineCallback, nullptr, watch);
    // Asked before rc, so that a page cut short is refused in the words for that and not with a
    // general load error.
    if (truncatedRefused(*watch, bitmap, pageLabel(file, page), error))
        return false;
    if (rc != SUCCESS) {
        *error = pageLabel(file, page) + loadProblem(rc);
        return false;
    }
    std::string why;
    // A PNG is known by its write function, since the shared signature has no room for options;
    // calling it through the table would lose the compression and thread settings in context->png.
    const bool written = format->write == writePng
                             ? writePngWith(path, bitmap, context->png, &why)
                             : format->write(path, bitmap, &why);
    if (!written) {
        *error = pageLabel(file, page) + "writing the " + format->name + " failed: " + why;
        return false;
    }
    return true;
}

// The rows as delivered (raw), or a Netpbm file of them, written as the
// load delivers them, behind it.
bool loadIntoSink(Context* context, const std::string& file, int32_t page,
                  BitmapDescriptor* bitmap, const std::string& path, bool raw, RowWatch* watch,
                  std::string* error)
{
    // The sink has to be open before the load, because the load's line callback writes to it. A
    // page may therefore be refused after rows were written; the false returned makes writeOutput
    // drop the working file.
    RawSink sink;
    std::string why;
    if (!(raw ? openRawSink(&sink, path, &why) : openNetpbmSink(&sink, path, &why))) {
        *error = pageLabel(file, page) + (raw ? "cannot write the rows: "
                                              : "writing the Netpbm file failed: ") + why;
        return false;
    }
    int32_t rc = watchedLoad(context, file, page, bitmap, writeRawRow, &sink, watch);
    // Finished before the load's result is looked at, so that no return below leaves the sink
    // open. A failed write is thus reported ahead of a truncation or load error.
    if (!finishRawSink(&sink)) {
        *error = pageLabel(file, page) +
                 (raw ? "writing the rows failed" : "writing the Netpbm file failed");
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

// The caller owns *bitmap, and must destroy it, only after true.
bool pageBitmap(Context* context, const std::string& file, int32_t page, PageInfo* info,
                BitmapDescriptor** bitmap, std::string* error)
{
    if (!pageInfo(context, file, page, info, error))
        return false;
    if (info->width < 1 || info->height < 1) {
        *error = pageLabel(file, page) + "the header's window is empty (" +
                 std::to_string(info->width) + " x " + std::to_string(info->height) + ")";
        return false;
    }
    // Widened before multiplying: 65535 x 65535 is 4294836225, too much for 32 bits. At the
    // default limit of 268435456 pixels, a header claiming 20000 x 20000 (400000000) is refused
    // before memory is asked for.
    int64_t claimed = static_cast<int64_t>(info->width) * info->height;
    if (claimed > context->maxPixels) {
        *error = pageLabel(file, page) + "the header claims " + std::to_string(info->width) +
                 " x " + std::to_string(info->height) + " = " + std::to_string(claimed) +
                 " pixels, over the limit of " + std::to_string(context->maxPixels) +
                 " (raise it with --max-pixels)";
        return false;
    }
    *bitmap = rkBitmapCreate(info->width, info->height, info->bitsPerPixel);
    if (*bitmap == nullptr) {
        *error = pageLabel(file, page) + "no memory for a " + std::to_string(info->width) +
                 " x " + std::to_string(info->height) + " bitmap of " +
                 std::to_string(info->bitsPerPixel) + " bits per pixel";
        return false;
    }
    return true;
}

bool extractPage(Context* context, const std::string& file, int32_t page,
                 const std::string& output, bool raw, std::string* note, std::string* error)
{
    note->clear();
    // Committing the output would replace the whole source file with a picture of one page.
    if (sameFile(file, output)) {
        *error = output + ": the output is the input " + file + " itself; name another output";
        return false;
    }
    PageInfo info;
    BitmapDescriptor* bitmap = nullptr;
    if (!pageBitmap(context, file, page, &info, &bitmap, error))
        return false;
    RowWatch watch;
    watch.keepTruncated = context->keepTruncated;
    bool done = writeOutput(
        output,
        [&](const std::string& path, std::string* why) {
            // The format is told from output, not path, because path may be the working file's
            // name. A format set in the context goes before the name, and raw goes before both.
            const ImageFormat* format = context->pictureFormat != nullptr
                                            ? context->pictureFormat
                                            : outputFormat(output);
            if (raw || format->write == writeNetpbm)
                return loadIntoSink(context, file, page, bitmap, path, raw, &watch, why);
            return loadIntoImage(context, file, page, bitmap, path, format, &watch, why);
        },
        error);
    // The note is made from the bitmap as well as the watch, so it comes before the bitmap is
    // destroyed.
    if (done)
        *note = truncatedNote(watch, bitmap, pageLabel(file, page));
    rkBitmapDestroy(bitmap);
    return done;
}

}  // namespace pcxtool
