#include "host/batch_task.h"

#include "host/document.h"
#include "host/extract.h"
#include "host/page_count.h"
#include "host/prepare.h"
#include "host/problems.h"
#include "host/row_watch.h"
#include "host/stored_copy.h"

namespace pcxtool {

namespace {

// The input still holds the pages the plan counted: another run may have
// edited it since (the hold keeps it so from now on).
bool holdUnchanged(Context* job, const BatchRequest& request, const BatchInput& input,
                   std::string* error)
{
    if (!holdFile(input.path, HoldKind::READ, request.wait, &job->holds, error))
        return false;
    if (!input.pages)
        return true;
    int32_t pages = 0;
    if (!countReadablePages(job, input.path, &pages, error))
        return false;
    if (pages == input.pageCount)
        return true;
    *error = input.path + ": changed while the batch ran: it held " +
             std::to_string(input.pageCount) + " pages, and holds " + std::to_string(pages);
    return false;
}

// Every page of the input as a source: a PCX or DCX file's pages, or a
// picture file's pictures (a TIFF's directories).
std::vector<PageSource> inputSources(const BatchInput& input)
{
    std::vector<PageSource> sources;
    for (int32_t page = 1; page <= input.pageCount; ++page) {
        PageSource source;
        source.file = input.path;
        source.page = input.pages ? page : 0;
        source.image = input.pages ? 0 : page - 1;
        source.images = input.pages ? 1 : input.pageCount;
        sources.push_back(source);
    }
    return sources;
}

// Every page of the input saved into the working file, in order.
bool saveEveryPage(Context* job, const BatchRequest& request, const BatchInput& input,
                   const BatchTask& task, const Scratch& scratch, TaskOutcome* outcome,
                   std::string* error)
{
    const std::vector<PageSource> sources = inputSources(input);
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string note;
        SavePlan plan;
        plan.pageNumber = static_cast<int32_t>(i + 1);
        if (task.kind == BatchKind::DCX)
            plan.flags = SAVE_FLAG_APPEND;
        else
            plan.extraFlags = SAVE_EXTRA_PLAIN;
        const bool saved = saveSource(job, sources[i], 0, request.dropAlpha, scratch.path, scratch.fd,
                                      task.output, plan, &note, error);
        if (!note.empty())
            outcome->lines.push_back(note);
        if (!saved)
            return false;
    }
    return true;
}

void inputToContainer(Context* job, const BatchRequest& request, const BatchInput& input,
                      const BatchTask& task, TaskOutcome* outcome)
{
    std::string error;
    Scratch scratch;
    if (!scratchCreate(task.output, std::string(), &scratch, &error)) {
        outcome->lines.push_back(task.output + ": " + error);
        return;
    }
    // The kernel counts held writes that failed for the whole run: one
    // counted meanwhile fails this output too, though it may be another
    // thread's, rather than let a file go out that may lack bytes.
    const uint32_t failedBefore = rkHeldWriteFailures();
    bool saved = saveEveryPage(job, request, input, task, scratch, outcome, &error);
    if (saved && rkHeldWriteFailures() != failedBefore) {
        error = task.output + ": " + saveProblem(ERROR_WRITE);
        saved = false;
    }
    if (!saved) {
        scratchDiscard(&scratch);
        outcome->lines.push_back(error);
        return;
    }
    if (!scratchCommit(&scratch, &error)) {
        outcome->lines.push_back(task.output + ": " + error);
        return;
    }
    outcome->done = true;
    outcome->pages = input.pageCount;
}

// Every page of the input, in order, into one TIFF or PDF file.
void inputToDocument(Context* job, const BatchRequest& request, const BatchInput& input,
                     const BatchTask& task, TaskOutcome* outcome)
{
    const std::vector<PageSource> sources = inputSources(input);
    std::string error;
    Scratch scratch;
    if (!scratchCreate(task.output, std::string(), &scratch, &error)) {
        outcome->lines.push_back(task.output + ": " + error);
        return;
    }
    scratch.durable = false;
    DocumentTarget target;
    target.kind = request.format->kind;
    target.path = scratch.path;
    target.spoolFolder = request.folder;
    target.shown = task.output;
    if (!writeDocument(job, sources, target, request.dropAlpha, &outcome->lines, &error)) {
        scratchDiscard(&scratch);
        outcome->lines.push_back(error);
        return;
    }
    if (!scratchCommit(&scratch, &error)) {
        outcome->lines.push_back(task.output + ": " + error);
        return;
    }
    outcome->done = true;
    outcome->pages = static_cast<int32_t>(sources.size());
}

void pageToImage(Context* job, const BatchInput& input, const BatchTask& task,
                 TaskOutcome* outcome)
{
    std::string note;
    std::string error;
    if (!extractPage(job, input.path, task.page, task.output, false, &note, &error)) {
        outcome->lines.push_back(error);
        return;
    }
    if (!note.empty())
        outcome->lines.push_back(note);
    outcome->done = true;
    outcome->pages = 1;
}

}  // namespace

void runBatchTask(Context* job, const BatchRequest& request, const BatchPlan& plan,
                  const BatchTask& task, TaskOutcome* outcome)
{
    const BatchInput& input = plan.inputs[task.input];
    std::string error;
    if (!holdUnchanged(job, request, input, &error))
        outcome->lines.push_back(error);
    else if (task.kind == BatchKind::IMAGE)
        pageToImage(job, input, task, outcome);
    else if (task.kind == BatchKind::DOCUMENT)
        inputToDocument(job, request, input, task, outcome);
    else
        inputToContainer(job, request, input, task, outcome);
    releaseHolds(&job->holds);
}

}  // namespace pcxtool
