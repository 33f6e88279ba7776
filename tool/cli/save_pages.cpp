// Pages saved into one output file: a PCX or DCX file through the module (or
// copied as stored), or a TIFF or PDF document; written to a working file
// that replaces the output at the end, or sent to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "cli/single_output.h"
#include "files/file_words.h"
#include "files/standard_streams.h"
#include "filter/pcx_format.h"
#include "host/document.h"
#include "host/sources.h"
#include "host/stored_copy.h"
#include "image/format.h"

namespace pcxtool {

namespace {

// The pages of every input, checked as far as they can be before anything
// is written: each exists, and is a picture, or a PCX or DCX file that is not
// the output itself.
bool sourcesOf(Context* context, const std::vector<std::string>& inputs,
               const std::string& output, std::vector<PageSource>* sources, std::string* error)
{
    for (const std::string& input : inputs) {
        const size_t first = sources->size();
        if (!expandInput(context, input, sources, error))
            return false;
        if (sources->size() == first)
            continue;
        const PageSource& source = (*sources)[first];
        if (sameFile(source.file, output)) {
            *error = output + ": the output is the input " + source.file +
                     " itself; name another output";
            return false;
        }
        if (source.page != 0)
            continue;
        const FileLook look = lookAt(source.file);
        if (look.kind == FileKind::MISSING) {
            *error = input + ": no such file";
            return false;
        }
        if (look.kind != FileKind::PNG && !looksLikeImage(source.file)) {
            *error = input + ": not a PNG file, nor a TIFF, JPEG or binary PBM, PGM or PPM "
                             "file, nor a PCX or DCX file (convert makes PCX and DCX files "
                             "from those)";
            return false;
        }
    }
    return true;
}

// Saves each source as one page of the file at path, in order (pages of
// PCX and DCX files at their own depth copied as stored); messages name
// shown.
bool savePictures(const std::vector<PageSource>& sources, const std::string& path,
                  const std::string& shown, bool container, bool dropAlpha, Context* context,
                  std::string* error)
{
    // The stored copies write through a descriptor of their own.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = shown + ": cannot open the working file: " + std::strerror(errno);
        return false;
    }
    PageTarget target;
    targetStart(&target, path);
    Progress progress;
    progress.enabled = context->progress;
    progress.total = static_cast<int32_t>(sources.size());
    bool saved = true;
    for (size_t i = 0; i < sources.size() && saved; ++i) {
        const auto number = static_cast<int32_t>(i + 1);
        progressStep(&progress, "page", number);
        SavePlan plan;
        plan.pageNumber = number;
        if (container)
            plan.flags = SAVE_FLAG_APPEND;
        else
            plan.extraFlags = SAVE_EXTRA_PLAIN;
        std::string file;
        std::string note;
        saved = targetFor(&target, PreparedPage{}, shown, &file, error) &&
                saveSource(context, sources[i], 0, dropAlpha, file, fd, shown, plan, &note,
                           error);
        if (saved)
            targetPageSaved(&target);
        if (saved && !note.empty())
            notice(note);
    }
    progressDone(&progress);
    saved = saved && targetFinish(&target, shown, error);
    targetDiscard(&target);
    close(fd);
    return saved;
}

// One output file being written: a working file that replaces the output
// at the end, or for "-" the temporary file standard output gets then.
struct OutputFile {
    bool toStandardOutput = false;
    Scratch scratch;
    std::string path;      // where the pages are written
    std::string replaced;  // the notice of what an overwrite replaced
};

// Holds the output (refused under --no-clobber when it exists), loads the
// module and opens where the pages go.
bool openOutputFile(const std::vector<std::string>& inputs, const std::string& output,
                    const Arguments& arguments, Context* context, OutputFile* file,
                    std::string* error)
{
    file->toStandardOutput = isStandardStream(output);
    if (!file->toStandardOutput &&
        (!holdFile(output, HoldKind::EDIT, holdWait(arguments, *context), &context->holds,
                   error) ||
         !clobberAllowed(arguments, output, error)))
        return false;
    if (!ensureHost(context, error))
        return false;
    if (file->toStandardOutput)
        return openSingleOutput(output, inputs, &file->path, error);
    if (!scratchCreate(output, std::string(), &file->scratch, error)) {
        *error = output + ": " + *error;
        return false;
    }
    file->path = file->scratch.path;
    file->replaced = replacedPagesNote(output);
    return true;
}

// Puts what was written in place, or throws it away when it was not; the
// exit code.
int finishOutputFile(OutputFile* file, const std::string& output, bool written,
                     const std::string& writeError)
{
    std::string error;
    if (!written) {
        scratchDiscard(&file->scratch);
        return fail(writeError);
    }
    if (file->toStandardOutput)
        return sendOutputSpool(&error) ? EXIT_OK : fail(error);
    if (!scratchCommit(&file->scratch, &error))
        return fail(output + ": " + error);
    if (!file->replaced.empty())
        notice(file->replaced);
    return EXIT_OK;
}

}  // namespace

// Several PNG or Netpbm files (or one) into a new PCX or DCX file, written
// to a working file that replaces OUT at the end, or sent to standard output.
int savePagesInto(const std::vector<std::string>& inputs, const std::string& output,
                  bool container, const Arguments& arguments, Context* context)
{
    std::string error;
    std::vector<PageSource> sources;
    if (!sourcesOf(context, inputs, output, &sources, &error))
        return fail(error);
    if (!container && sources.size() != 1)
        return fail(inputs[0] + ": gives " + std::to_string(sources.size()) +
                    " pages, and a PCX file holds one; name OUT .dcx for several");
    if (sources.size() > DCX_MAX_PAGES)
        return fail(output + ": a DCX file holds at most " + std::to_string(DCX_MAX_PAGES) +
                    " pages; the inputs give " + std::to_string(sources.size()));
    OutputFile file;
    if (!openOutputFile(inputs, output, arguments, context, &file, &error))
        return fail(error);
    const bool written =
        savePictures(sources, file.path, file.toStandardOutput ? file.path : output, container,
                     arguments.has("drop-alpha"), context, &error);
    return finishOutputFile(&file, output, written, error);
}

int savePagesAsDocument(const std::vector<std::string>& inputs, const std::string& output,
                        const OutputFormat& format, const Arguments& arguments, Context* context)
{
    std::string error;
    std::vector<PageSource> sources;
    if (!sourcesOf(context, inputs, output, &sources, &error))
        return fail(error);
    OutputFile file;
    if (!openOutputFile(inputs, output, arguments, context, &file, &error))
        return fail(error);
    DocumentTarget target;
    target.kind = format.kind;
    target.shown = file.toStandardOutput ? std::string("standard output") : output;
    target.path = file.path;
    if (!file.toStandardOutput) {
        // An output stores nothing that is not still in its inputs.
        file.scratch.durable = false;
        target.spoolFolder = folderOf(output);
    }
    std::vector<std::string> notes;
    const bool written =
        writeDocument(context, sources, target, arguments.has("drop-alpha"), &notes, &error);
    for (const std::string& note : notes)
        notice(note);
    return finishOutputFile(&file, output, written, error);
}

}  // namespace pcxtool
