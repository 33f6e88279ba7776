// pcxtool add and pcxtool delete: pages into and out of PCX and DCX files.
#include "cli/commands.h"
#include "cli/single_output.h"
#include "files/standard_streams.h"

#include "filter/pcx_format.h"
#include "host/sources.h"
#include "host/stored_copy.h"
#include "image/image.h"

namespace pcxtool {

const std::vector<OptionSpec> ADD_OPTIONS = {
    {"page", true},   {"insert", false}, {"replace", false},
    {"depth", true},  {"plain", false},  {"drop-alpha", false}, {"no-wait", false},
    {"no-clobber", false}, {"quantize", false}, {"dither", false}, {"no-dither", false},
};

const std::vector<OptionSpec> DELETE_OPTIONS = {
    {"page", true},
    {"no-wait", false},
};

HoldWait holdWait(const Arguments& arguments, const Context& context)
{
    if (arguments.has("no-wait"))
        return HoldWait::NEVER;
    return context.progress ? HoldWait::SAYING_SO : HoldWait::QUIETLY;
}

bool chooseReduction(const Arguments& arguments, int32_t depth, Context* context,
                     std::string* error)
{
    const bool dither = arguments.has("dither");
    const bool noDither = arguments.has("no-dither");
    context->quantize = arguments.has("quantize");
    context->dither = !noDither;
    if (dither && noDither)
        *error = "--dither and --no-dither exclude each other";
    else if ((dither || noDither) && !context->quantize)
        *error = std::string(dither ? "--dither" : "--no-dither") + " goes with --quantize";
    else if (context->quantize && depth == 24)
        *error = "--quantize reduces colours to --depth 1, 4 or 8; a 24-bit page keeps them all";
    else
        return true;
    return false;
}

namespace {

bool parseDepth(const std::string& text, int32_t* depth)
{
    int64_t value = 0;
    if (!parseInteger(text, 1, 24, &value))
        return false;
    if (value != 1 && value != 4 && value != 8 && value != 24)
        return false;
    *depth = static_cast<int32_t>(value);
    return true;
}

// Saves the sources' pages into target through a working file: a fresh
// one, or a copy of target when editIn is set; target is replaced only when
// every page was saved. The first page is saved by the plan, the others
// after it in turn; pages of PCX and DCX files at their own depth are copied
// as stored.
bool saveThroughScratch(Context* context, const std::string& target, bool editIn,
                        const std::vector<PageSource>& sources, int32_t depth, bool dropAlpha,
                        const SavePlan& plan, std::string* error)
{
    if (editIn && pastKernelPositions(target)) {
        *error = target + ": the file is 2 GiB or larger, past the positions the kernel "
                          "can seek to; no page can be added to it";
        return false;
    }
    Scratch scratch;
    std::string why;
    if (!scratchCreate(target, editIn ? target : std::string(), &scratch, &why)) {
        *error = target + ": " + why;
        return false;
    }
    SavePlan next = plan;
    for (const PageSource& source : sources) {
        std::string note;
        if (!saveSource(context, source, depth, dropAlpha, scratch.path, scratch.fd, target, next,
                        &note, error)) {
            scratchDiscard(&scratch);
            return false;
        }
        if (!note.empty())
            notice(note);
        // A new plain file becomes a container with its second page.
        next.extraFlags = 0;
        if (next.pageFlags == 0)
            next.flags = SAVE_FLAG_APPEND;
        ++next.pageNumber;
    }
    if (!scratchCommit(&scratch, &why)) {
        *error = target + ": " + why;
        return false;
    }
    return true;
}

std::string fullMessage(const std::string& file)
{
    return file + ": the DCX file is full (" + std::to_string(DCX_MAX_PAGES) +
           " pages); only --replace can change it";
}

// Whether the pages of an input fit where they go: one page for --plain
// and --replace, and room in the container for all of them.
bool sourcesFit(Context* context, const std::string& file, const std::vector<PageSource>& sources,
                bool onePage, bool editIn, std::string* error)
{
    const auto count = static_cast<int32_t>(sources.size());
    if (count == 1)
        return true;
    if (count == 0 || onePage) {
        *error = file + ": --plain and --replace take one page, and the image gives " +
                 std::to_string(count);
        return false;
    }
    int32_t pages = 0;
    if (editIn && !countPages(context, file, &pages, error))
        return false;
    if (pages + count > DCX_MAX_PAGES) {
        *error = file + ": a DCX file holds at most " + std::to_string(DCX_MAX_PAGES) +
                 " pages; it has " + std::to_string(pages) + ", and " + std::to_string(count) +
                 " pages would not fit";
        return false;
    }
    return true;
}

// The plan for an add without --page: a new file, or an appended page.
bool planAppend(Context* context, const std::string& file, SavePlan* plan, bool* editIn,
                std::string* error)
{
    FileLook look = lookAt(file);
    if (look.kind == FileKind::MISSING || look.kind == FileKind::EMPTY) {
        *editIn = false;
        if (hasExtension(file, "dcx")) {
            // A new file probed for the append becomes a one-page container.
            plan->flags = SAVE_FLAG_APPEND;
        } else {
            plan->extraFlags = SAVE_EXTRA_PLAIN;
        }
        return true;
    }
    if (look.kind != FileKind::PCX && look.kind != FileKind::DCX) {
        int32_t ignored = 0;
        countPages(context, file, &ignored, error);
        *error += " (--plain replaces it with a plain PCX file)";
        return false;
    }
    int32_t pages = 0;
    if (!countPages(context, file, &pages, error))
        return false;
    if (pages >= DCX_MAX_PAGES) {
        *error = fullMessage(file);
        return false;
    }
    *editIn = true;
    plan->flags = SAVE_FLAG_APPEND;
    plan->pageNumber = pages + 1;
    return true;
}

// The plan for --page N with --insert or --replace.
bool planPlaced(Context* context, const std::string& file, const std::string& pageText,
                bool insert, SavePlan* plan, std::string* error)
{
    int32_t pages = 0;
    if (!countPages(context, file, &pages, error))
        return false;
    if (insert && pages >= DCX_MAX_PAGES) {
        *error = fullMessage(file);
        return false;
    }
    int32_t page = 0;
    if (insert) {
        if (!chooseInsertPage(file, pageText, pages, &page, error))
            return false;
    } else if (!choosePage(file, pageText, pages, true, &page, error)) {
        return false;
    }
    plan->pageNumber = page;
    plan->pageFlags = insert ? PAGE_INSERT : PAGE_REPLACE;
    return true;
}

// Why fltDeletePage refused page of the file of pages with rc, naming the
// file.
std::string deleteProblem(const std::string& file, int32_t page, int32_t pages, int32_t rc)
{
    const std::string label = file + ": page " + std::to_string(page) + ": ";
    switch (rc) {
    case ERROR_NOT_MULTIPAGE:
        if (lookAt(file).kind != FileKind::DCX)
            return label + "a plain PCX file holds one page; there is none to delete";
        return label + "the DCX file holds only one page, and keeps at least one";
    case ERROR_PAGE_RANGE:
        if (pages >= DCX_MAX_PAGES)
            return label + "the DCX directory is full (1023 pages), and the module deletes "
                           "no page from a full directory";
        return label + "out of range";
    case ERROR_OPEN:
        return file + ": cannot be opened for writing";
    default:
        return label + "deleting failed: " + resultWords(rc);
    }
}

// Deletes the chosen pages (ascending) on a working copy that replaces the
// file only when every one is gone: all of them or none.
int deletePages(Context* context, const std::string& file, const PageList& list,
                const std::vector<int32_t>& chosen, int32_t pages)
{
    if (static_cast<int32_t>(chosen.size()) == pages && pages > 1)
        return fail(file + ": --page " + list.text + " names every page of the file (" +
                    std::to_string(pages) + " pages), and a DCX file keeps at least one");
    Scratch scratch;
    std::string why;
    if (!scratchCreate(file, file, &scratch, &why))
        return fail(file + ": " + why);
    // From the last, so that each page keeps its number until it goes.
    for (auto page = chosen.rbegin(); page != chosen.rend(); ++page) {
        const int32_t rc = hostDelete(context->host, scratch.path, *page);
        if (rc != SUCCESS) {
            scratchDiscard(&scratch);
            return fail(deleteProblem(file, *page, pages, rc));
        }
    }
    if (!scratchCommit(&scratch, &why))
        return fail(file + ": " + why);
    return EXIT_OK;
}


// The command line's faults of an add, or empty.
std::string addUsageProblem(const Arguments& arguments)
{
    const bool insert = arguments.has("insert");
    const bool replace = arguments.has("replace");
    const bool placed = arguments.has("page");
    const bool plain = arguments.has("plain");
    const size_t images = arguments.positional.size() - 1;
    if (insert && replace)
        return "--insert and --replace exclude each other";
    if ((insert || replace) && !placed)
        return "--insert and --replace need --page N";
    if (placed && !insert && !replace)
        return "--page N needs --insert or --replace";
    if (plain && placed)
        return "--plain writes a whole file and takes no --page";
    if ((replace || plain) && images > 1)
        return std::string(replace ? "--replace" : "--plain") + " takes one IMAGE; " +
               std::to_string(images) + " given";
    if (arguments.has("no-clobber") && !plain)
        return "--no-clobber goes with --plain, which replaces a whole FILE (an add without it "
               "keeps every page)";
    if (isStandardStream(arguments.positional[0]))
        return "FILE is edited in place, and cannot be standard input or output (name a file "
               "called - as ./-)";
    if (readsStandardInputTwice(arguments.positional))
        return "standard input (-) is read once; it is given twice";
    std::string syntax;
    // "last" names a page that exists: one to replace, never a place to insert at.
    if (placed && !pageSyntaxOk(arguments.value("page"), replace, &syntax))
        return syntax;
    return std::string();
}

// The plan of the first page, and whether the add edits FILE's own pages.
bool planAdd(const Arguments& arguments, Context* context, const std::string& file,
             SavePlan* plan, bool* editIn, std::string* error)
{
    if (arguments.has("plain")) {
        plan->extraFlags = SAVE_EXTRA_PLAIN;
        return clobberAllowed(arguments, file, error);
    }
    if (!arguments.has("page"))
        return planAppend(context, file, plan, editIn, error);
    *editIn = true;
    return planPlaced(context, file, arguments.value("page"), arguments.has("insert"), plan,
                      error);
}

}  // namespace

int commandAdd(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() < 2)
        return usageError("add", "expects FILE and IMAGE...");
    const std::string& file = arguments.positional[0];
    if (std::string problem = addUsageProblem(arguments); !problem.empty())
        return usageError("add", problem);
    int32_t depth = 0;
    if (arguments.has("depth") && !parseDepth(arguments.value("depth"), &depth))
        return usageError("add", "--depth must be 1, 4, 8 or 24");
    std::string reduction;
    if (!chooseReduction(arguments, depth, context, &reduction))
        return usageError("add", reduction);
    std::vector<std::string> images(arguments.positional.begin() + 1, arguments.positional.end());
    std::string error;
    if (!spoolInputs(&images, &error))
        return fail(error);

    // Held from the first look to the commit, so that another edit of the
    // file waits and then sees this one's result.
    if (!holdFile(file, HoldKind::EDIT, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    SavePlan plan;
    bool editIn = false;
    std::vector<PageSource> sources;
    for (const std::string& image : images)
        if (!expandInput(context, image, &sources, &error))
            return fail(error);
    if (!planAdd(arguments, context, file, &plan, &editIn, &error) ||
        !sourcesFit(context, file, sources, arguments.has("plain") || arguments.has("replace"),
                    editIn, &error))
        return fail(error);
    return saveThroughScratch(context, file, editIn, sources, depth, arguments.has("drop-alpha"),
                              plan, &error)
               ? EXIT_OK
               : fail(error);
}

int commandDelete(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() != 1)
        return usageError("delete", "expects one FILE");
    if (!arguments.has("page"))
        return usageError("delete", "needs --page N or --page last");
    const std::string& file = arguments.positional[0];
    const std::string pageText = arguments.value("page");
    PageList list;
    std::string error;
    if (!parsePageList("--page " + pageText, pageText, &list, &error))
        return usageError("delete", error);
    if (!holdFile(file, HoldKind::EDIT, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    int32_t pages = 0;
    if (!countPages(context, file, &pages, &error))
        return fail(error);
    std::vector<int32_t> chosen;
    if (!choosePages(file, list, pages, &chosen, &error))
        return fail(error);
    // The module deletes no page from a full directory; the tool rewrites it.
    if (pages >= DCX_MAX_PAGES)
        return deleteFromFull(context, file, chosen);
    if (list.several)
        return deletePages(context, file, list, chosen, pages);
    // The module takes -1 for the last page.
    const int32_t page = chosen[0];
    int32_t rc = hostDelete(context->host, file, pageText == "last" ? -1 : page);
    if (rc == SUCCESS)
        return flushFile(file, &error) ? EXIT_OK : fail(error);
    return fail(deleteProblem(file, page, pages, rc));
}

}  // namespace pcxtool
