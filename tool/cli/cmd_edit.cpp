// pcxtool add and pcxtool delete: pages into and out of PCX and DCX files.
#include "cli/commands.h"
#include "cli/single_output.h"
#include "files/standard_streams.h"

#include "filter/pcx_format.h"
#include "image/image.h"

namespace pcxtool {

const std::vector<OptionSpec> ADD_OPTIONS = {
    {"page", true},   {"insert", false}, {"replace", false},
    {"depth", true},  {"plain", false},  {"drop-alpha", false}, {"no-wait", false},
    {"no-clobber", false},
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

// Adds one image to the working file by the plan: the per-input step, which
// says how many pages it added.
bool addImage(Context* context, const std::string& working, const std::string& target,
              const std::string& image, int32_t depth, bool dropAlpha, const SavePlan& plan,
              int32_t* added, std::string* error)
{
    PreparedPage page;
    bool saved = preparePage(context, image, depth, dropAlpha, &page, error) &&
                 savePage(context, working, target, page, plan, error);
    releasePage(&page);
    *added = saved ? 1 : 0;
    return saved;
}

// The plan for the page after one saved by plan: appended after it, or
// inserted after it; a new plain file becomes a DCX file by the append.
SavePlan nextPlan(const SavePlan& plan, int32_t added)
{
    SavePlan next = plan;
    next.extraFlags = 0;
    if ((plan.pageFlags & PAGE_INSERT) != 0) {
        next.pageNumber = plan.pageNumber + added;
    } else {
        next.flags = SAVE_FLAG_APPEND;
        next.pageNumber = (plan.pageNumber > 0 ? plan.pageNumber : 1) + added;
    }
    return next;
}

// Saves the images into target, in order, through one working file: a
// fresh one, or a copy of target when editIn is set; target is replaced
// only when every image was saved.
bool saveThroughScratch(Context* context, const std::string& target, bool editIn,
                        const std::vector<std::string>& images, int32_t depth, bool dropAlpha,
                        SavePlan plan, std::string* error)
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
    for (const std::string& image : images) {
        int32_t added = 0;
        if (!addImage(context, scratch.path, target, image, depth, dropAlpha, plan, &added,
                      error)) {
            scratchDiscard(&scratch);
            return false;
        }
        plan = nextPlan(plan, added);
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

// Whether images more pages fit in the file (a DCX file lists at most 1023):
// checked before anything is saved, since the working copy would fill up
// part way.
bool roomFor(Context* context, const std::string& file, bool editIn, size_t images,
             std::string* error)
{
    int32_t pages = 0;
    if (editIn && !countPages(context, file, &pages, error))
        return false;
    if (static_cast<int64_t>(pages) + static_cast<int64_t>(images) <= DCX_MAX_PAGES)
        return true;
    *error = file + ": a DCX file holds at most " + std::to_string(DCX_MAX_PAGES) + " pages; it has " +
             std::to_string(pages) + ", and " + std::to_string(images) + " images would not fit";
    return false;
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
             size_t images, SavePlan* plan, bool* editIn, std::string* error)
{
    if (arguments.has("plain")) {
        plan->extraFlags = SAVE_EXTRA_PLAIN;
        return clobberAllowed(arguments, file, error);
    }
    if (!arguments.has("page"))
        return planAppend(context, file, plan, editIn, error) &&
               roomFor(context, file, *editIn, images, error);
    *editIn = true;
    return planPlaced(context, file, arguments.value("page"), arguments.has("insert"), plan,
                      error) &&
           (!arguments.has("insert") || roomFor(context, file, true, images, error));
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
    if (!planAdd(arguments, context, file, images.size(), &plan, &editIn, &error))
        return fail(error);
    return saveThroughScratch(context, file, editIn, images, depth, arguments.has("drop-alpha"),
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
    std::string error;
    if (!pageSyntaxOk(pageText, true, &error))
        return usageError("delete", error);
    if (!holdFile(file, HoldKind::EDIT, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    int32_t pages = 0;
    if (!countPages(context, file, &pages, &error))
        return fail(error);
    int32_t page = 0;
    if (!choosePage(file, pageText, pages, true, &page, &error))
        return fail(error);
    // The module deletes no page from a full directory; the tool rewrites it.
    if (pages >= DCX_MAX_PAGES)
        return deleteFromFull(context, file, {page});
    // The module takes -1 for the last page.
    int32_t rc = hostDelete(context->host, file, pageText == "last" ? -1 : page);
    if (rc == SUCCESS)
        return flushFile(file, &error) ? EXIT_OK : fail(error);
    return fail(deleteProblem(file, page, pages, rc));
}

}  // namespace pcxtool
