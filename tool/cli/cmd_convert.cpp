// pcxtool convert: PNG and Netpbm to PCX or DCX and back, chosen by extension.
#include "cli/commands.h"
#include "cli/pattern.h"
#include "filter/pcx_format.h"
#include "image/format.h"

namespace pcxtool {

const std::vector<OptionSpec> CONVERT_OPTIONS = {
    {"drop-alpha", false},
    {"keep-truncated", false},
    {"no-wait", false},
    {"to", true},
    {"jobs", true},
    {"format", true},
    {"no-clobber", false},
};

namespace {

// Several PNG or Netpbm files (or one) into a new PCX or DCX file, written
// to a working file that replaces OUT at the end.
int imagesToPcx(const std::vector<std::string>& inputs, const std::string& output, bool container,
                bool dropAlpha, HoldWait wait, Context* context)
{
    for (const std::string& input : inputs) {
        FileLook look = lookAt(input);
        if (look.kind == FileKind::MISSING)
            return fail(input + ": no such file");
        if (look.kind != FileKind::PNG && !looksLikeImage(input))
            return fail(input + ": not a PNG file, nor a binary PBM, PGM or PPM file (convert "
                                "makes PCX and DCX files from those)");
    }
    std::string error;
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
    progress.total = static_cast<int32_t>(inputs.size());
    bool saved = true;
    for (size_t i = 0; i < inputs.size() && saved; ++i) {
        const auto number = static_cast<int32_t>(i + 1);
        progressStep(&progress, "page", number);
        PreparedPage page;
        SavePlan plan;
        plan.pageNumber = number;
        if (container)
            plan.flags = SAVE_FLAG_APPEND;
        else
            plan.extraFlags = SAVE_EXTRA_PLAIN;
        std::string file;
        saved = preparePage(context, inputs[i], 0, dropAlpha, &page, &error) &&
                targetFor(&target, page, output, &file, &error) &&
                savePage(context, file, output, page, plan, &error);
        releasePage(&page);
        if (saved)
            targetPageSaved(&target);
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

// A PCX or DCX file to PNG or Netpbm: page 1, or every page through a
// pattern.
int pcxToImages(const std::string& input, const std::string& output, HoldWait wait,
                Context* context)
{
    const bool allPages = looksLikePattern(output);
    std::string why;
    if (allPages && !validatePattern(output, &why))
        return usageError("convert", "'" + output + "' is not a page pattern: " + why);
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
    if (arguments.has("to"))
        return commandConvertBatch(arguments, context);
    for (const char* batchOnly : {"jobs", "format", "no-clobber"})
        if (arguments.has(batchOnly))
            return usageError("convert", std::string("--") + batchOnly + " goes with --to DIR");
    if (arguments.positional.size() < 2)
        return usageError("convert", "expects IN... OUT");
    std::vector<std::string> inputs(arguments.positional.begin(), arguments.positional.end() - 1);
    const std::string& output = arguments.positional.back();
    const bool dropAlpha = arguments.has("drop-alpha");
    context->keepTruncated = arguments.has("keep-truncated");
    const HoldWait wait = holdWait(arguments, *context);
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
