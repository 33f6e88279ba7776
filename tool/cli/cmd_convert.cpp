// pcxtool convert: PNG and Netpbm to PCX or DCX and back, chosen by extension.
#include "cli/commands.h"
#include "cli/pattern.h"
#include "filter/pcx_format.h"
#include "host/sources.h"
#include "host/stored_copy.h"
#include "image/format.h"

namespace pcxtool {

const std::vector<OptionSpec> CONVERT_OPTIONS = {
    {"drop-alpha", false},
    {"keep-truncated", false},
    {"no-wait", false},
};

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
        const FileLook look = lookAt(input);
        if (look.kind == FileKind::MISSING) {
            *error = input + ": no such file";
            return false;
        }
        if (look.kind != FileKind::PNG && !looksLikeImage(input)) {
            *error = input + ": not a PNG file, nor a binary PBM, PGM or PPM file, nor a PCX "
                             "or DCX file (convert makes PCX and DCX files from those)";
            return false;
        }
    }
    return true;
}

// The pages of pictures and of PCX and DCX files into a new PCX or DCX
// file, written to a working file that replaces OUT at the end.
int imagesToPcx(const std::vector<std::string>& inputs, const std::string& output, bool container,
                bool dropAlpha, HoldWait wait, Context* context)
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
    if (!holdFile(output, HoldKind::EDIT, wait, &context->holds, &error))
        return fail(error);
    if (!ensureHost(context, &error))
        return fail(error);
    Scratch scratch;
    if (!scratchCreate(output, std::string(), &scratch, &error))
        return fail(output + ": " + error);
    PageTarget target;
    targetStart(&target, scratch.path);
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
        saved = targetFor(&target, PreparedPage{}, output, &file, &error) &&
                saveSource(context, sources[i], 0, dropAlpha, file, scratch.fd, output, plan,
                           &note, &error);
        if (saved)
            targetPageSaved(&target);
        if (saved && !note.empty())
            notice(note);
    }
    progressDone(&progress);
    saved = saved && targetFinish(&target, output, &error);
    targetDiscard(&target);
    if (!saved) {
        scratchDiscard(&scratch);
        return fail(error);
    }
    if (!scratchCommit(&scratch, &error))
        return fail(output + ": " + error);
    return EXIT_OK;
}

// Listed pages of a PCX or DCX file ("FILE[LIST]", namesListedPages holds)
// to PNG or Netpbm: one
// page to OUT, several through OUT as a pattern.
int listedToImages(const std::string& input, const std::string& output, HoldWait wait,
                   Context* context)
{
    std::string file;
    std::string text;
    namesListedPages(input, &file, &text);
    PageList list;
    std::string error;
    // A list that cannot be read is a name of no input, as a missing file.
    if (!parsePageList(input, text, &list, &error))
        return fail(error);
    const bool pattern = looksLikePattern(output);
    if (pattern && !list.several)
        return usageError("convert", patternForOnePage(output, "a pattern is for a list of several pages"));
    if (!pattern && list.several)
        return usageError("convert", input + " names several pages, and " + output +
                                         " takes one: name OUT as a pattern such as "
                                         "page-%03d.png");
    if (!holdFile(file, HoldKind::READ, wait, &context->holds, &error))
        return fail(error);
    int32_t pages = 0;
    std::vector<int32_t> chosen;
    if (!countReadablePages(context, file, &pages, &error) ||
        !choosePages(file, list, pages, &chosen, &error))
        return fail(error);
    if (pattern)
        return extractPages(context, file, chosen, pages, output, false);
    std::string note;
    if (!extractPage(context, file, chosen[0], output, false, &note, &error))
        return fail(error);
    if (!note.empty())
        notice(note);
    return EXIT_OK;
}

// A PCX or DCX file to PNG or Netpbm: page 1, or every page through a
// pattern.
int pcxToImages(const std::string& input, const std::string& output, HoldWait wait,
                Context* context)
{
    const bool allPages = looksLikePattern(output);
    std::string why;
    if (allPages && !validatePattern(output, &why))
        return usageError("convert", "'" + output + "' is not a page pattern: " + why);
    if (namesListedPages(input))
        return listedToImages(input, output, wait, context);
    if (allPages)
        return extractAllPages(context, input, output, false);
    std::string error;
    if (!holdFile(input, HoldKind::READ, wait, &context->holds, &error))
        return fail(error);
    int32_t pages = 0;
    if (!countReadablePages(context, input, &pages, &error))
        return fail(error);
    if (pages > 1)
        return fail(input + ": holds " + std::to_string(pages) + " pages, and " + output +
                    " takes one: name OUT as a pattern such as page-%03d.png for every page, "
                    "or use 'pcxtool extract' with --page N or --all");
    std::string note;
    if (!extractPage(context, input, 1, output, false, &note, &error))
        return fail(error);
    if (!note.empty())
        notice(note);
    return EXIT_OK;
}

}  // namespace

int commandConvert(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() < 2)
        return usageError("convert", "expects IN... OUT");
    std::vector<std::string> inputs(arguments.positional.begin(), arguments.positional.end() - 1);
    const std::string& output = arguments.positional.back();
    const bool dropAlpha = arguments.has("drop-alpha");
    context->keepTruncated = arguments.has("keep-truncated");
    const HoldWait wait = holdWait(arguments, *context);
    if ((hasExtension(output, "pcx") || hasExtension(output, "dcx")) && looksLikePattern(output))
        return usageError("convert", patternForOnePage(output, "every page goes into that one "
                                                               "file"));
    if (hasExtension(output, "pcx")) {
        if (inputs.size() != 1)
            return usageError("convert", "a PCX file holds one page; name OUT .dcx for several");
        return imagesToPcx(inputs, output, false, dropAlpha, wait, context);
    }
    if (hasExtension(output, "dcx")) {
        if (inputs.size() > DCX_MAX_PAGES)
            return usageError("convert", "a DCX file holds at most " +
                                             std::to_string(DCX_MAX_PAGES) + " pages; " +
                                             std::to_string(inputs.size()) + " images given");
        return imagesToPcx(inputs, output, true, dropAlpha, wait, context);
    }
    if (formatNamedBy(output) != nullptr) {
        if (inputs.size() != 1)
            return usageError("convert", "PNG and Netpbm output comes from one PCX or DCX file");
        return pcxToImages(inputs[0], output, wait, context);
    }
    return usageError("convert", "OUT must end in .pcx, .dcx or .png, or in .pbm, .pgm, .ppm or "
                                 ".pnm: '" + output + "'");
}

}  // namespace pcxtool
