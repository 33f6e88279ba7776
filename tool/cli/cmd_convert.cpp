// pcxtool convert: pictures and pages to PCX, DCX, TIFF or PDF, pages to
// PNG and Netpbm, chosen by --format or the output's extension.
#include "cli/commands.h"
#include "cli/pattern.h"
#include "cli/single_output.h"
#include "files/standard_streams.h"
#include "filter/pcx_format.h"
#include "host/sources.h"
#include "image/format.h"

namespace pcxtool {

// Settles what the output is to be, then sends the inputs to the writer for that kind. The steps
// run from options to format to inputs, and usage faults that need no file are mostly reported
// before a picture is converted. PCX, DCX and document outputs go to the shared page-saving
// functions, while PNG and Netpbm take one PCX or DCX input and pass through pcxToImages, which
// holds the file while its pages are counted and extracted. The context carries choices between
// the steps: colour reduction, truncated input, picture format and holds.
const std::vector<OptionSpec> CONVERT_OPTIONS = {
    {"format", true},
    {"no-clobber", false},
    {"drop-alpha", false},
    {"keep-truncated", false},
    {"no-wait", false},
    {"to", true},
    {"jobs", true},
    {"quantize", false},
    {"dither", false},
    {"no-dither", false},
    {"compression", true},
};

namespace {

bool isPages(const std::string& input)
{
    // The listed form is tested first, because lookAt would be given the whole text, brackets
    // included, as a file name.
    if (namesListedPages(input))
        return true;
    const FileKind kind = lookAt(input).kind;
    return kind == FileKind::PCX || kind == FileKind::DCX;
}

}  // namespace

namespace {

// --no-clobber for a pattern: no page's file may exist.
bool patternClobberAllowed(const Arguments& arguments, const std::string& input,
                           const std::string& pattern, Context* context, std::string* error)
{
    if (!arguments.has("no-clobber"))
        return true;
    // Every name is checked before the first page is written, so a refusal leaves no partial set.
    // Three pages through page-%03d.png check page-001.png to page-003.png. Without the option the
    // pages are not even counted here.
    int32_t pages = 0;
    if (!countReadablePages(context, input, &pages, error))
        return false;
    for (int32_t page = 1; page <= pages; ++page)
        if (!clobberAllowed(arguments, formatPattern(pattern, page), error))
            return false;
    return true;
}

// One page to OUT, or through a temporary file to standard output.
int pageToImage(const std::string& file, int32_t page, const std::string& output,
                const Arguments& arguments, Context* context)
{
    std::string path;
    std::string error;
    // The page is written to path, which openSingleOutput chooses, and finishSingleOutput delivers
    // it to output. A failed extraction returns before that last step.
    if (!clobberAllowed(arguments, output, &error) ||
        !openSingleOutput(output, {file}, &path, &error))
        return fail(error);
    std::string note;
    if (!extractPage(context, file, page, path, false, &note, &error))
        return fail(error);
    if (!note.empty())
        notice(note);
    return finishSingleOutput(output, &error) ? EXIT_OK : fail(error);
}

// Listed pages of a PCX or DCX file ("FILE[LIST]", namesListedPages holds)
// to PNG or Netpbm: one page to OUT, several through OUT as a pattern.
int listedToImages(const std::string& input, const std::string& output,
                   const Arguments& arguments, Context* context)
{
    std::string file;
    std::string text;
    // The result is ignored because the caller has already tested it; this call is for the two
    // parts, the file name and the list text.
    namesListedPages(input, &file, &text);
    PageList list;
    std::string error;
    // A list that cannot be read is a name of no input, as a missing file.
    if (!parsePageList(input, text, &list, &error))
        return fail(error);
    // Whether a pattern is needed depends on how the list is written, not on the file, so a
    // mismatch is refused before the file is held or counted.
    const bool pattern = !isStandardStream(output) && looksLikePattern(output);
    if (pattern && !list.several)
        return usageError("convert", patternForOnePage(output, "a pattern is for a list of several pages"));
    if (!pattern && list.several)
        return usageError("convert", input + " names several pages, and " + output +
                                         " takes one: name OUT as a pattern such as "
                                         "page-%03d.png");
    if (!holdFile(file, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    int32_t pages = 0;
    std::vector<int32_t> chosen;
    // The list was parsed without knowing the file's length; here it is checked against the pages
    // that can be read, under the hold.
    if (!countReadablePages(context, file, &pages, &error) ||
        !choosePages(file, list, pages, &chosen, &error))
        return fail(error);
    if (pattern)
        return extractPages(context, file, chosen, pages, output, false);
    // Without a pattern the list names a single page, as the checks above ensure, so the first
    // entry is the whole choice.
    return pageToImage(file, chosen[0], output, arguments, context);
}

// A PCX or DCX file to PNG or Netpbm: page 1, or every page through a
// pattern.
int pcxToImages(const std::string& input, const std::string& output, const Arguments& arguments,
                Context* context)
{
    const bool allPages = !isStandardStream(output) && looksLikePattern(output);
    std::string why;
    if (allPages && !validatePattern(output, &why))
        return usageError("convert", "'" + output + "' is not a page pattern: " + why);
    // This must come before the hold below: with a list, input is not a file name, and
    // listedToImages splits it and holds the file itself.
    if (namesListedPages(input))
        return listedToImages(input, output, arguments, context);
    std::string error;
    if (!holdFile(input, HoldKind::READ, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    if (allPages)
        return patternClobberAllowed(arguments, input, output, context, &error)
                   ? extractAllPages(context, input, output, false)
                   : fail(error);
    int32_t pages = 0;
    if (!countReadablePages(context, input, &pages, &error))
        return fail(error);
    // Several pages into one picture are refused rather than cut down to page 1, so no page is
    // lost silently.
    if (pages > 1)
        return fail(input + ": holds " + std::to_string(pages) + " pages, and " +
                    (isStandardStream(output) ? std::string("standard output") : output) +
                    " takes one: name OUT as a pattern such as page-%03d.png for every page, "
                    "or use 'pcxtool extract' with --page N or --all");
    return pageToImage(input, 1, output, arguments, context);
}

// The format standard output gets without --format: PNG from the pages of
// a PCX or DCX file, PCX from one picture; several pictures need --format.
const OutputFormat* standardOutputDefault(const std::vector<std::string>& inputs)
{
    // Null here means no default, which commandConvert turns into a request for --format.
    if (inputs.size() != 1)
        return nullptr;
    return outputFormatNamed(isPages(inputs[0]) ? "png" : "pcx");
}

// Runs the conversion the output's format asks for, or refuses one the
// format cannot hold.
int convertTo(const OutputFormat& format, const std::vector<std::string>& inputs,
              const std::string& output, const Arguments& arguments, Context* context)
{
    if (format.kind == OutputKind::PCX) {
        if (inputs.size() != 1)
            return usageError("convert", "a PCX file holds one page; name OUT .dcx (or give "
                                         "--format dcx) for several");
        return savePagesInto(inputs, output, false, arguments, context);
    }
    if (format.kind == OutputKind::DCX) {
        // With the limit at 1023, that many inputs pass and 1024 are refused. The count is of
        // inputs, not of the pages inside them.
        if (inputs.size() > DCX_MAX_PAGES)
            return usageError("convert", "a DCX file holds at most " +
                                             std::to_string(DCX_MAX_PAGES) + " pages; " +
                                             std::to_string(inputs.size()) + " images given");
        return savePagesInto(inputs, output, true, arguments, context);
    }
    if (isDocument(format))
        return savePagesAsDocument(inputs, output, format, arguments, context);
    if (inputs.size() != 1)
        return usageError("convert", "PNG and Netpbm output comes from one PCX or DCX file");
    // pcxToImages is not given the format, so the writer has to be in the context before the call.
    context->pictureFormat = pictureWriter(format);
    return pcxToImages(inputs[0], output, arguments, context);
}

}  // namespace

int commandConvert(const Arguments& arguments, Context* context)
{
    std::string reduction;
    // Runs before the batch branch so that both ways of converting get the quantize and dither
    // settings in the context. Convert has no --depth, and the 0 passed keeps the 24-bit refusal
    // from applying.
    if (!chooseReduction(arguments, 0, context, &reduction))
        return usageError("convert", reduction);
    // The batch form leaves before the checks below, so --jobs is accepted with it and no OUT is
    // demanded.
    if (arguments.has("to"))
        return commandConvertBatch(arguments, context);
    if (arguments.has("jobs"))
        return usageError("convert", "--jobs goes with --to DIR");
    if (arguments.positional.size() < 2)
        return usageError("convert", "expects IN... OUT");
    // The last name is OUT and the rest are inputs: a.pcx b.pcx out.dcx gives two inputs. The size
    // check above guarantees at least one.
    std::vector<std::string> inputs(arguments.positional.begin(), arguments.positional.end() - 1);
    const std::string& output = arguments.positional.back();
    context->keepTruncated = arguments.has("keep-truncated");
    std::string error;
    const OutputFormat* format = nullptr;
    // Success can still leave format null, when neither --format nor the extension decides; the
    // tests below deal with that.
    if (!chooseOutputFormat(arguments, output, nullptr, &format, &error))
        return usageError("convert", error);
    // Has to precede spooling, which reads standard input and can change the names in the list.
    if (readsStandardInputTwice(inputs))
        return usageError("convert", "standard input (-) is read once; it is given twice");
    if (!spoolInputs(&inputs, &error))
        return fail(error);
    // Fills in only a missing format, so --format wins. The default looks at the input's kind,
    // hence its place after spooling.
    if (isStandardStream(output) && format == nullptr)
        format = standardOutputDefault(inputs);
    if (format == nullptr && isStandardStream(output))
        return usageError("convert", "several pictures to standard output need --format dcx, "
                                     "tiff or pdf");
    if (format == nullptr)
        return usageError("convert", "OUT must end in .pcx, .dcx, .tiff, .tif, .pdf or .png, or "
                                     "in .pbm, .pgm, .ppm or .pnm (or give --format): '" +
                                         output + "'");
    // These formats put all their pages into one file, so a page pattern would have nothing to
    // number. PNG and Netpbm outputs pass on, and pcxToImages handles their patterns. The null
    // tests above make format usable from here.
    if ((format->kind == OutputKind::PCX || format->severalPages) &&
        looksLikePattern(output))
        return usageError("convert", patternForOnePage(output, "every page goes into that one "
                                                               "file"));
    // True means a refusal, with the message in error; it comes before convertTo, so nothing has
    // been written to the output yet.
    if (outputIsAnInput(output, inputs, &error))
        return fail(error);
    return convertTo(*format, inputs, output, arguments, context);
}

}  // namespace pcxtool
