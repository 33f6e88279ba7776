// pcxtool move, pcxtool compact, and a delete from a full directory: edits
// of a DCX file's directory and of the bytes its pages occupy, made by the
// tool itself without decoding a page into another.
#include "cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "files/container.h"
#include "files/file_words.h"
#include "filter/pcx_format.h"
#include "host/compaction.h"
#include "host/problems.h"

namespace pcxtool {

// Reorders or drops pages of a DCX file by changing its directory or rewriting the file, and
// leaves the pixels alone. Both commands check the command line, take an EDIT hold that stays in
// the context, and only then read the listing, so the offsets they act on are the ones they
// change. A move writes the reordered offsets back into the open file. Compacting, and deleting
// from a full directory, instead hand rewriteKeeping a list of pages to keep and report from the
// Compaction it fills in.
const std::vector<OptionSpec> MOVE_OPTIONS = {
    {"page", true},
    {"to", true},
    {"no-wait", false},
};

const std::vector<OptionSpec> COMPACT_OPTIONS = {
    {"no-wait", false},
};

namespace {

std::string pagesWord(size_t pages)
{
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The --to value: a page number from 1 to pages, or "last".
bool chooseDestination(const std::string& file, const std::string& text, int32_t pages,
                       int32_t* page, std::string* error)
{
    // The two kinds of failure are told apart by the words "out of range" in choosePage's message,
    // so rewording that message changes which text is reported here.
    if (choosePage(file, text, pages, true, page, error))
        return true;
    if (error->find("out of range") != std::string::npos)
        *error = file + ": --to " + text + " is out of range: the file has " +
                 pagesWord(static_cast<size_t>(pages)) + " (move to page 1 to " +
                 std::to_string(pages) + ")";
    else
        *error = "--to " + text + ": not a page number or 'last'";
    return false;
}

// The listing of a file an edit holds; a message for what is no PCX or DCX.
bool listingOf(const std::string& file, int flags, ContainerFile* opened,
               ContainerListing* listing, std::string* error)
{
    // The kind is checked before the open. On failure the descriptor may already be open, when
    // readListing is what failed, so the caller closes opened->fd whatever the result.
    const std::string problem = kindProblem(file, lookAt(file));
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    opened->name = file;
    opened->fd = open(file.c_str(), flags | O_CLOEXEC);
    if (opened->fd < 0) {
        *error = file + ": cannot be opened: " + systemWords();
        return false;
    }
    return readListing(*opened, listing, error);
}

// Page from becomes page to; the pages between shift by one.
std::vector<uint32_t> movedOffsets(std::vector<uint32_t> offsets, int32_t from, int32_t to)
{
    // Both numbers count from 1, and to is the page's number after the move, in either direction.
    // With offsets A B C D, 4 to 2 gives A D B C, and 1 to 3 gives B C A D. The caller has already
    // checked that both lie within the list.
    const uint32_t moving = offsets[static_cast<size_t>(from) - 1];
    offsets.erase(offsets.begin() + (from - 1));
    offsets.insert(offsets.begin() + (to - 1), moving);
    return offsets;
}

// Expects the hold to be taken and both page texts to have passed the syntax check; the numbers
// are checked here against the real page count.
int moveIn(const std::string& file, const std::string& fromText, const std::string& toText)
{
    ContainerFile opened;
    ContainerListing listing;
    std::string error;
    bool listed = listingOf(file, O_RDWR, &opened, &listing, &error);
    const auto pages = static_cast<int32_t>(listing.offsets.size());
    int32_t from = 0;
    int32_t to = 0;
    bool moved = listed && choosePage(file, fromText, pages, true, &from, &error) &&
                 chooseDestination(file, toText, pages, &to, &error);
    // Moving a page onto itself counts as success: nothing is written, and moved stays true for
    // the exit status.
    if (moved && from == to)
        notice(file + ": page " + std::to_string(from) + " is page " + std::to_string(to) +
               " already; the file is unchanged");
    else if (moved)
        moved = writeDirectoryInPlace(opened, listing, movedOffsets(listing.offsets, from, to),
                                      &error);
    if (opened.fd >= 0)
        close(opened.fd);
    return moved ? EXIT_OK : fail(error);
}

std::string sizeWords(const std::string& file, const Compaction& done)
{
    // deleteFromFull cuts the leading file name and ": " off this text, so the two must change
    // together.
    return file + ": " + std::to_string(done.oldSize) + " -> " + std::to_string(done.newSize) +
           " bytes";
}

void reportKeptWhole(const std::string& file, const Compaction& done)
{
    // keptWhole and whyWhole run in parallel: the reason at index i belongs to the page at index
    // i.
    for (size_t i = 0; i < done.keptWhole.size(); ++i)
        notice(pageLabel(file, done.keptWhole[i]) + "kept whole (" + done.whyWhole[i] + ")");
}

}  // namespace

int commandMove(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() != 1)
        return usageError("move", "expects one FILE");
    if (!arguments.has("page") || !arguments.has("to"))
        return usageError("move", "needs --page N and --to M");
    std::string error;
    // Syntax is checked before the hold, so a mistyped page number is reported without waiting for
    // another edit to finish.
    if (!pageSyntaxOk(arguments.value("page"), true, &error))
        return usageError("move", error);
    if (!pageSyntaxOk(arguments.value("to"), true, &error))
        return usageError("move", "--to " + arguments.value("to") + ": not a page number or 'last'");
    const std::string& file = arguments.positional[0];
    if (!holdFile(file, HoldKind::EDIT, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    return moveIn(file, arguments.value("page"), arguments.value("to"));
}

int commandCompact(const Arguments& arguments, Context* context)
{
    if (arguments.positional.size() != 1)
        return usageError("compact", "expects one FILE");
    const std::string& file = arguments.positional[0];
    std::string error;
    if (!holdFile(file, HoldKind::EDIT, holdWait(arguments, *context), &context->holds, &error))
        return fail(error);
    ContainerFile opened;
    ContainerListing listing;
    // The listing serves only for the kind and the page count, so read access is enough; the
    // descriptor is closed before rewriteKeeping works on the file by name.
    bool listed = listingOf(file, O_RDONLY, &opened, &listing, &error);
    if (opened.fd >= 0)
        close(opened.fd);
    if (!listed)
        return fail(error);
    if (listing.kind == ContainerKind::PCX) {
        std::printf("%s: a plain PCX file, nothing to drop; unchanged\n", file.c_str());
        return EXIT_OK;
    }
    Compaction done;
    const auto pages = static_cast<int32_t>(listing.offsets.size());
    // Nothing is excluded, so every page is kept in its order.
    if (!rewriteKeeping(context, file, pagesWithout(pages, {}), true, &done, &error))
        return fail(error);
    if (done.nothingToDrop) {
        std::printf("%s: nothing to drop (%llu bytes); unchanged\n", file.c_str(),
                    static_cast<unsigned long long>(done.oldSize));
        return EXIT_OK;
    }
    reportKeptWhole(file, done);
    std::printf("%s\n", sizeWords(file, done).c_str());
    return EXIT_OK;
}

// Called by commandDelete, which already holds the file and has found the directory full; that is
// why DCX_MAX_PAGES stands for the page count here.
int deleteFromFull(Context* context, const std::string& file, const std::vector<int32_t>& drop)
{
    Compaction done;
    std::string error;
    const std::vector<int32_t> keep = pagesWithout(DCX_MAX_PAGES, drop);
    if (keep.empty())
        return fail(file + ": a DCX file keeps at least one page; not every page can be deleted");
    if (!rewriteKeeping(context, file, keep, false, &done, &error))
        return fail(error);
    reportKeptWhole(file, done);
    std::vector<int32_t> dropped = pagesWithout(DCX_MAX_PAGES, keep);
    // The name already opens this notice, so substr skips it: for "a.dcx: 900 -> 700 bytes" it
    // starts at 5 + 2 and leaves "900 -> 700 bytes".
    notice(file + ": the directory was full (" + std::to_string(DCX_MAX_PAGES) +
           " pages), so the file was rewritten without " + pageList(dropped) + ": " +
           pagesWord(keep.size()) + ", " + sizeWords(file, done).substr(file.size() + 2));
    return EXIT_OK;
}

}  // namespace pcxtool
