// The steps the commands share: finding out what a file holds, extracting
// a page to PNG, preparing a PNG as a page and saving it, and the messages
// that go with them. Every failure fills one line naming the file, the page
// where there is one, and what is wrong.
#ifndef PCXTOOL_TASKS_H
#define PCXTOOL_TASKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/host.h"
#include "pages/colour_count.h"
#include "pages/depth_choice.h"
#include "pages/page_bitmap.h"
#include "pages/streamed_page.h"

namespace pcxtool {

constexpr int64_t DEFAULT_MAX_PIXELS = int64_t{256} * 1024 * 1024;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Context {
    std::string modulePath;  // as given with --module, or empty
    int64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool progress = false;   // stderr is a terminal
    bool keepTruncated = false;  // --keep-truncated: pages cut short are written
    Host host;
    bool hostReady = false;
    std::vector<int> holds;  // the files this run holds (see holdFile), released at its end
};

// Loads the module on first use.
bool ensureHost(Context* context, std::string* error);

// "pcxtool: message" on stderr; returns EXIT_FAILED.
int fail(const std::string& message);
// "pcxtool COMMAND: message (see ...)" on stderr; returns EXIT_USAGE.
int usageError(const std::string& command, const std::string& message);

// The page count of a PCX or DCX file, with a clear message for files that
// are missing or of another kind.
bool countPages(Context* context, const std::string& file, int32_t* pages, std::string* error);

// The page count for commands that read pages: as countPages, but a DCX
// file whose first page is damaged still has its pages counted, so that
// the others can be read.
bool countReadablePages(Context* context, const std::string& file, int32_t* pages,
                        std::string* error);

// What fltInfo reports about one page (1 to pages).
bool pageInfo(Context* context, const std::string& file, int32_t page, PageInfo* info,
              std::string* error);

// Why fltInfo refused a page with result rc, in words (no file or page).
std::string pageInfoProblem(const std::string& file, int32_t page, int32_t rc);

// Whether a "--page" value is written as a number (or "last" where allowed);
// on failure a usage message.
bool pageSyntaxOk(const std::string& text, bool allowLast, std::string* error);

// A "--page" value: a number from 1 to pages, or "last" where allowed.
bool choosePage(const std::string& file, const std::string& text, int32_t pages, bool allowLast,
                int32_t* page, std::string* error);

// Decodes one page and writes it as PNG (or, raw, the rows as delivered).
// A page whose data ends before its last row is refused, and nothing is
// written; with context->keepTruncated it is written with the rows its data
// did not fill black, and note says so (note is empty otherwise).
bool extractPage(Context* context, const std::string& file, int32_t page,
                 const std::string& output, bool raw, std::string* note, std::string* error);

// Extracts every page of file through the page pattern, going on past a
// page that cannot be written; one line on stderr for each such page and
// one naming them all. The exit code.
int extractAllPages(Context* context, const std::string& file, const std::string& pattern,
                    bool raw);

// "pcxtool: message" on stderr for what a command did besides its work.
void notice(const std::string& message);

// A PNG made ready for saving: its reference bitmap at the chosen depth.
struct PreparedPage {
    BitmapDescriptor* bitmap = nullptr;
    int32_t depth = 0;
};

// Reads the PNG, chooses or checks the depth (0: the lossless default) and
// makes the source bitmap.
bool preparePage(Context* context, const std::string& png, int32_t requestedDepth,
                 bool dropAlpha, PreparedPage* page, std::string* error);
void releasePage(PreparedPage* page);

// Saves the prepared page into file (a working copy, usually) by the plan;
// messages name shownName and the page.
bool savePage(Context* context, const std::string& file, const std::string& shownName,
              const PreparedPage& page, const SavePlan& plan, std::string* error);

// Where the pages of a new file go: straight into the working file, the
// kernel holding the module's writes of a row each back and writing them
// in large pieces; a held write that fails when it goes into the file is
// reported for the page it belonged to.
struct PageTarget {
    std::string file;            // the working file
    int32_t pagesSaved = 0;
    uint32_t heldFailures = 0;   // the kernel's count when last checked
    bool holding = false;        // the kernel holds writes back for this target
};

void targetStart(PageTarget* target, const std::string& file);
// The file the next page is saved into; false with a message when a held
// write of the pages so far failed.
bool targetFor(PageTarget* target, const PreparedPage& page, const std::string& shownName,
               std::string* file, std::string* error);
// Notes that a page was saved.
void targetPageSaved(PageTarget* target);
// False with a message when a held write of the pages failed.
bool targetFinish(PageTarget* target, const std::string& shownName, std::string* error);
// Stops holding writes back.
void targetDiscard(PageTarget* target);

// Writes output through write(path): into a working file renamed over the
// output on success, or straight into the output when it is no regular file
// (a device such as /dev/null).
template <typename WriteFunction>
bool writeOutput(const std::string& output, WriteFunction write, std::string* error)
{
    FileLook look = lookAt(output);
    if (look.kind == FileKind::NOT_REGULAR) {
        if (!write(output, error))
            return false;
        return true;
    }
    Scratch scratch;
    if (!scratchCreate(output, std::string(), &scratch, error)) {
        *error = output + ": " + *error;
        return false;
    }
    // An output stores nothing that is not still in its source.
    scratch.durable = false;
    if (!write(scratch.path, error)) {
        scratchDiscard(&scratch);
        return false;
    }
    if (!scratchCommit(&scratch, error)) {
        *error = output + ": " + *error;
        return false;
    }
    return true;
}

// A progress line on stderr for work over several pages, only when stderr
// is a terminal.
struct Progress {
    bool enabled = false;
    int32_t total = 0;
    bool shown = false;
};
void progressStep(Progress* progress, const std::string& what, int32_t index);
void progressDone(Progress* progress);

}  // namespace pcxtool

#endif
