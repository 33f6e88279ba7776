// pcxtool extract: pages of a PCX or DCX file to PNG or Netpbm, saved
// again as PCX or DCX, or written into one TIFF or PDF file.
#include <unistd.h>

#include "cli/commands.h"
#include "cli/pattern.h"
#include "cli/single_output.h"
#include "files/standard_streams.h"
#include "image/format.h"

namespace pcxtool {

// Page, format and compression take a value; the rest are flags, for which has() is the whole
// test. The table does not say which options exclude each other: commandExtract checks --page
// against --all, and choosePictureFormat checks --raw against --format.
const std::vector<OptionSpec> EXTRACT_OPTIONS = {
    {"page", true},
    {"all", false},
    {"format", true},
    {"raw", false},
    {"keep-truncated", false},
    {"compression", true},
};

namespace {

// Whether the output's name asks for a format the tool writes: its
// extension names one, or it has none (PNG then).
bool writableName(const std::string& output, std::string* why)
{
    // The last dot starts an extension only if it comes after the first character of the last path
    // component and something follows it. So a.b/page, dir/.png and "page." count as having none.
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == output.size() ||
        formatNamedBy(output) != nullptr)
        return true;
    *why = "'" + output + "': pages are written as PNG (.png), Netpbm (.pbm, .pgm, .ppm, "
           ".pnm), PCX (.pcx), DCX (.dcx), TIFF (.tif, .tiff) or PDF (.pdf), not as ." +
           output.substr(dot + 1);
    return false;
}

}  // namespace

// Expects a file already spooled and held, a validated pattern and page numbers the file has; none
// of this is checked again here. The parameter pages is the file's whole count and serves only the
// closing message. An empty choice writes nothing and gives EXIT_OK.
int extractPages(Context* context, const std::string& file, const std::vector<int32_t>& chosen,
                 int32_t pages, const std::string& pattern, bool raw)
{
    std::string error;
    Progress progress;
    progress.enabled = context->progress;
    progress.total = static_cast<int32_t>(chosen.size());
    std::vector<int32_t> unwritten;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const int32_t page = chosen[i];
        progressStep(&progress, "page", static_cast<int32_t>(i + 1));
        std::string note;
        const bool written =
            extractPage(context, file, page, formatPattern(pattern, page), raw, &note, &error);
        if (written && note.empty())
            continue;
        // The progress display is closed before a note or an error is printed. Pages written
        // without a note skip this, and the next page's progressStep takes the display up again.
        progressDone(&progress);
        if (written) {
            notice(note);
            continue;
        }
        // This exit code is dropped so that the loop goes on. The one returned comes from the
        // summary below: if pages 2 and 5 of 9 fail, each has its own line first and the summary
        // then names both.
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
    // Raw rows have no format, so context->pictureFormat is left alone and OUT's ending is not
    // checked.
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
    // Without --format the context's writer is left as it was and only the name is judged;
    // standard output has no ending to judge. With --format, writableName is skipped, so the
    // ending does not matter.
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
    // The page is written to path, which for standard output is a temporary file.
    // finishSingleOutput must follow a successful extractPage, or the page would not reach
    // standard output; after a failed page it is not called.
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

int extractAllPages(Context* context, const std::string& file, const std::string& pattern,
                    bool raw)
{
    // The caller has spooled and held the file already. A count of 3 gives the list 1, 2, 3, and
    // the same count is passed on as the total for the summary.
    std::string error;
    int32_t pages = 0;
    if (!countReadablePages(context, file, &pages, &error))
        return fail(error);
    std::vector<int32_t> every;
    for (int32_t page = 1; page <= pages; ++page)
        every.push_back(page);
    return extractPages(context, file, every, pages, pattern, raw);
}

namespace {

// Pages to PCX or DCX: the listed pages (page 1 without --page; every page
// with --all) saved again, as convert saves the pages of "FILE[LIST]". A
// pattern ending in .pcx gives one plain PCX file per page.
int extractToContainer(const Arguments& arguments, Context* context, std::string file,
                       const std::string& output, bool container)
{
    context->keepTruncated = arguments.has("keep-truncated");
    std::string error;
    // The order matters: spoolInput may put another name into file, and that is the name to hold
    // and to build the sources from.
    if (!spoolInput(file, &file, &error) ||
        !holdFile(file, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    const std::string list = arguments.has("page") ? arguments.value("page") : "1";
    // For scan.dcx this is scan.dcx with --all, scan.dcx[2-4] with --page 2-4, and scan.dcx[1]
    // with neither.
    const std::string source = arguments.has("all") ? file : file + "[" + list + "]";
    if (isStandardStream(output) || !looksLikePattern(output))
        return savePagesInto({source}, output, container, arguments, context);
    std::string why;
    if (!validatePattern(output, &why))
        return usageError("extract", "'" + output + "' is not a page pattern: " + why);
    int32_t pages = 0;
    PageList chosenList;
    std::vector<int32_t> chosen;
    // The count comes first because choosePages needs it to settle the list. --all takes the same
    // path as the list 1-last, so a file of 4 pages gives 1 to 4.
    if (!countReadablePages(context, file, &pages, &error) ||
        !parsePageList("--page " + list, arguments.has("all") ? "1-last" : list, &chosenList,
                       &error) ||
        !choosePages(file, chosenList, pages, &chosen, &error))
        return fail(error);
    std::vector<int32_t> unwritten;
    // Each page is a save of its own, so a failure does not stop the others. With the pattern
    // page-%02d.pcx, page 3 is read as FILE[3] and saved as page-03.pcx.
    for (int32_t page : chosen) {
        // Marks where this page's holds begin. If only the input is held, this is 1: whatever the
        // save appends from index 1 on is released below, and the input stays held for the next
        // page.
        const size_t held = context->holds.size();
        if (savePagesInto({file + "[" + std::to_string(page) + "]"}, formatPattern(output, page),
                          false, arguments, context) != EXIT_OK)
            unwritten.push_back(page);
        // Each page's file is in place now: its hold (on the folder, for a
        // new file) goes, or the next page's would wait for it.
        std::vector<int> pageHolds(context->holds.begin() + static_cast<long>(held),
                                   context->holds.end());
        // The entries leave the shared list before they are released, so the context does not go
        // on naming holds already given up. This is done after a failed save too.
        context->holds.resize(held);
        releaseHolds(&pageHolds);
    }
    if (unwritten.empty())
        return EXIT_OK;
    return fail(file + ": " + pageList(unwritten) + " of " + std::to_string(pages) +
                " not written");
}

// The PCX, DCX, TIFF or PDF format the output asks for (by --format or its
// name), or null for a picture format.
const OutputFormat* containerOutput(const Arguments& arguments, const std::string& output)
{
    const OutputFormat* format = nullptr;
    std::string ignored;
    // A failed choice gives null without a message. commandExtract then goes on to
    // choosePictureFormat, which makes the same choice again and reports the reason.
    if (!chooseOutputFormat(arguments, output, outputFormatNamed("png"), &format, &ignored) ||
        format == nullptr)
        return nullptr;
    return format->kind == OutputKind::PCX || format->severalPages ? format : nullptr;
}

// The listed pages (page 1 without --page; every page with --all) into one
// TIFF or PDF file.
int extractToDocument(const Arguments& arguments, Context* context, std::string file,
                      const std::string& output, const OutputFormat& format)
{
    if (looksLikePattern(output) && !isStandardStream(output))
        return usageError("extract", patternForOnePage(output, "every page goes into that one "
                                                              "file"));
    context->keepTruncated = arguments.has("keep-truncated");
    std::string error;
    if (!spoolInput(file, &file, &error) ||
        !holdFile(file, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    // The list is not parsed here; it travels in brackets as part of the source name, and
    // savePagesAsDocument receives it that way.
    const std::string list = arguments.has("page") ? arguments.value("page") : "1";
    const std::string source = arguments.has("all") ? file : file + "[" + list + "]";
    return savePagesAsDocument({source}, output, format, arguments, context);
}

}  // namespace

// Settles what it can from the command line before reading the input, then takes one path: a
// document, a PCX or DCX save, or pictures. The picture path chooses its writer, then spools,
// holds and counts, in that order, since each of these steps uses the file the one before it left.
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
    const OutputFormat* container = raw ? nullptr : containerOutput(arguments, output);
    const bool document = container != nullptr && isDocument(*container);
    // A document takes every page in one stream, so only it may combine --all with standard
    // output; --all --format dcx is refused here as well.
    if (all && isStandardStream(output) && !document)
        return usageError("extract", "--all writes a file for each page; standard output takes "
                                     "one page (name OUT as a pattern such as page-%03d.png, or "
                                     "give --format tiff or pdf)");
    std::string why;
    // Compared while file is still the name the user gave, before spoolInput can replace it.
    if (!isStandardStream(output) && sameFile(file, output))
        return fail(output + ": the output is the input " + file + " itself; name another output");
    if (document)
        return extractToDocument(arguments, context, file, output, *container);
    if (container != nullptr)
        return extractToContainer(arguments, context, file, output,
                                  container->kind == OutputKind::DCX);
    if (!choosePictureFormat(arguments, output, raw, context, &why))
        return usageError("extract", why);
    PageList list;
    std::string error;
    // Parsed before the file is touched, so a malformed list is a usage error. A page the file
    // does not have is found only by choosePages, once the count is known, and is an ordinary
    // failure.
    if (arguments.has("page") &&
        !parsePageList("--page " + arguments.value("page"), arguments.value("page"), &list,
                       &error))
        return usageError("extract", error);
    const bool several = all || list.several;
    if (several && !validatePattern(output, &why))
        return usageError("extract", std::string(all ? "--all" : "a --page list") +
                                         " needs OUT to be a pattern such as page-%03d.png: '" +
                                         output + "': " + why);
    // extractOnePage does not expand patterns, so page-%03d.png would become the literal name of
    // the file.
    if (!several && looksLikePattern(output))
        return usageError("extract", patternForOnePage(output, "a pattern is for --all or a --page list"));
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
    // Page 1 stands when --page is absent. A single --page number goes through choosePages too,
    // which checks it against the count.
    std::vector<int32_t> chosen{1};
    if (arguments.has("page") && !choosePages(file, list, pages, &chosen, &error))
        return fail(error);
    if (several)
        return extractPages(context, file, chosen, pages, output, raw);
    return extractOnePage(context, file, chosen[0], output, raw);
}

}  // namespace pcxtool
