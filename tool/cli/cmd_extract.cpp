// pcxtool extract: pages of a PCX or DCX file to PNG.
#include <unistd.h>

#include "cli/commands.h"
#include "cli/pattern.h"
#include "cli/single_output.h"
#include "files/standard_streams.h"
#include "image/format.h"

namespace pcxtool {

const std::vector<OptionSpec> EXTRACT_OPTIONS = {
    {"page", true},
    {"all", false},
    {"format", true},
    {"raw", false},
    {"keep-truncated", false},
};

namespace {

// Whether the output's name asks for a format the tool writes: its
// extension names one, or it has none (PNG then).
bool writableName(const std::string& output, std::string* why)
{
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == output.size() ||
        formatNamedBy(output) != nullptr)
        return true;
    *why = "'" + output + "': pages are written as PNG (.png) or Netpbm (.pbm, .pgm, .ppm, "
           ".pnm), not as ." + output.substr(dot + 1);
    return false;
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

namespace {

// --format, or the name: the writer of the pages; a format that is not a
// picture format, or --format with --raw, is refused.
bool choosePictureFormat(const Arguments& arguments, const std::string& output, bool raw,
                         Context* context, std::string* why)
{
    if (raw) {
        if (arguments.has("format")) {
            *why = "--raw writes the rows as the kernel receives them, in no format";
            return false;
        }
        return true;
    }
    const OutputFormat* format = nullptr;
    if (!chooseOutputFormat(arguments, output, outputFormatNamed("png"), &format, why))
        return false;
    if (!arguments.has("format"))
        return isStandardStream(output) || writableName(output, why);
    context->pictureFormat = pictureWriter(*format);
    if (context->pictureFormat == nullptr) {
        *why = "extract writes pages as PNG or Netpbm (--format png, pnm, pbm, pgm or ppm), "
               "not as " + std::string(format->name);
        return false;
    }
    return true;
}

// Writes one page to output, or through a temporary file to standard
// output.
int extractOnePage(Context* context, const std::string& file, int32_t page,
                   const std::string& output, bool raw)
{
    std::string path;
    std::string error;
    if (!openSingleOutput(output, {file}, &path, &error))
        return fail(error);
    std::string note;
    if (!extractPage(context, file, page, path, raw, &note, &error))
        return fail(error);
    if (!note.empty())
        notice(note);
    return finishSingleOutput(output, &error) ? EXIT_OK : fail(error);
}

}  // namespace

int commandExtract(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() != 2)
        return usageError("extract", "expects FILE and OUT");
    std::string file = arguments.positional[0];
    const std::string& output = arguments.positional[1];
    const bool all = arguments.has("all");
    const bool raw = arguments.has("raw");
    if (all && arguments.has("page"))
        return usageError("extract", "--page and --all exclude each other");
    if (all && isStandardStream(output))
        return usageError("extract", "--all writes a file for each page; standard output takes "
                                     "one page (name OUT as a pattern such as page-%03d.png)");
    std::string why;
    if (!isStandardStream(output) && sameFile(file, output))
        return fail(output + ": the output is the input " + file + " itself; name another output");
    if (!choosePictureFormat(arguments, output, raw, context, &why))
        return usageError("extract", why);
    if (all && !validatePattern(output, &why))
        return usageError("extract", "--all needs OUT to be a pattern such as page-%03d.png: '" +
                                         output + "': " + why);
    std::string error;
    if (arguments.has("page") && !pageSyntaxOk(arguments.value("page"), true, &error))
        return usageError("extract", error);
    context->keepTruncated = arguments.has("keep-truncated");
    if (!spoolInput(file, &file, &error))
        return fail(error);
    if (!holdFile(file, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    if (all)
        return extractAllPages(context, file, output, raw);
    int32_t pages = 0;
    if (!countReadablePages(context, file, &pages, &error))
        return fail(error);
    int32_t page = 1;
    if (arguments.has("page") &&
        !choosePage(file, arguments.value("page"), pages, true, &page, &error))
        return fail(error);
    return extractOnePage(context, file, page, output, raw);
}

}  // namespace pcxtool
