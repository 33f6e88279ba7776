// pcxtool extract: pages of a PCX or DCX file to PNG.
#include <unistd.h>

#include "cli/commands.h"
#include "cli/pattern.h"

namespace pcxtool {

const std::vector<OptionSpec> EXTRACT_OPTIONS = {
    {"page", true},
    {"all", false},
    {"raw", false},
    {"keep-truncated", false},
};

int commandExtract(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() != 2)
        return usageError("extract", "expects FILE and OUT");
    const std::string& file = arguments.positional[0];
    const std::string& output = arguments.positional[1];
    const bool all = arguments.has("all");
    const bool raw = arguments.has("raw");
    if (all && arguments.has("page"))
        return usageError("extract", "--page and --all exclude each other");
    std::string why;
    if (all && !validatePattern(output, &why))
        return usageError("extract", "--all needs OUT to be a pattern such as page-%03d.png: '" +
                                         output + "': " + why);
    std::string error;
    if (arguments.has("page") && !pageSyntaxOk(arguments.value("page"), true, &error))
        return usageError("extract", error);
    context->keepTruncated = arguments.has("keep-truncated");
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
    std::string note;
    if (!extractPage(context, file, page, output, raw, &note, &error))
        return fail(error);
    if (!note.empty())
        notice(note);
    return EXIT_OK;
}

}  // namespace pcxtool
