// Rewriting a container without its unlisted bytes, checked page by page
// through the module before it replaces the file.
#include "host/compaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/container.h"
#include "files/files.h"
#include "host/page_compare.h"
#include "host/problems.h"

namespace pcxtool {

namespace {

// What a rewrite holds open: the old file and the working file.
struct RewriteJob {
    ContainerFile source;
    ContainerListing listing;
    Scratch scratch;
    std::vector<int32_t> keep;
    // Runs in step with keep: pages[i] describes old page keep[i], which becomes page i + 1 of the
    // rewritten file. Keeping 1, 3 and 4 makes old page 3 the new page 2.
    std::vector<StoredPage> pages;
};

// Runs after success and failure alike, so it discards only a working file still active and closes
// the source only if it was opened.
void releaseJob(RewriteJob* job)
{
    if (job->scratch.active)
        scratchDiscard(&job->scratch);
    if (job->source.fd >= 0)
        close(job->source.fd);
}

// Writes the working file from the job's pages, then checks each page.
// Pages that read otherwise are taken as their whole extents, once.
bool writeAndCheck(Context* context, const std::string& file, RewriteJob* job,
                   std::string* error)
{
    const ContainerFile target{job->scratch.fd, file};
    // The first pass swaps the pages that differ for their whole extents, and the second writes
    // the file afresh with them. A page already kept whole that still differs ends the work.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!rewriteContainer(job->source, job->pages, target, error))
            return false;
        bool changed = false;
        for (size_t i = 0; i < job->pages.size(); ++i) {
            bool same = false;
            if (!samePage(context, file, job->keep[i], job->scratch.path,
                          static_cast<int32_t>(i) + 1, &same, error))
                return false;
            if (same)
                continue;
            if (job->pages[i].keptWhole) {
                *error = pageLabel(file, job->keep[i]) +
                         "would not read the same from the rewritten file; the file is unchanged";
                return false;
            }
            job->pages[i] = wholePage(job->listing, job->keep[i]);
            job->pages[i].whyWhole = "it reads otherwise without the bytes around it";
            changed = true;
        }
        if (!changed)
            return true;
    }
    *error = file + ": the rewritten file does not read the same; the file is unchanged";
    // Reached when the second pass swaps a page that had matched in the first; that swap is never
    // written.
    return false;
}

void noteKeptWhole(const RewriteJob& job, Compaction* result)
{
    for (const StoredPage& page : job.pages) {
        if (!page.keptWhole)
            continue;
        // Both lists grow together, so entry i of whyWhole explains entry i of keptWhole.
        result->keptWhole.push_back(page.page);
        result->whyWhole.push_back(page.whyWhole);
    }
}

bool rewriteJob(Context* context, const std::string& file, bool onlyWhenSmaller, RewriteJob* job,
                Compaction* result, std::string* error)
{
    job->source.name = file;
    job->source.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (job->source.fd < 0) {
        *error = file + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (!readListing(job->source, &job->listing, error) ||
        !findStoredPages(job->source, job->listing, job->keep, &job->pages, error))
        return false;
    result->oldSize = job->listing.fileSize;
    result->newSize = rewrittenSize(job->pages);
    // The new size is worked out from the page list before anything is written. An equal size
    // counts as nothing to drop and succeeds with the file untouched: from 5000 bytes, 5000 stops
    // here and 4999 goes on.
    if (onlyWhenSmaller && result->newSize >= result->oldSize) {
        result->nothingToDrop = true;
        result->newSize = result->oldSize;
        return true;
    }
    std::string why;
    if (!scratchCreate(file, std::string(), &job->scratch, &why)) {
        *error = file + ": " + why;
        return false;
    }
    if (!writeAndCheck(context, file, job, error))
        return false;
    // Computed again because the check may have swapped pages for their whole extents, which can
    // change the total.
    result->newSize = rewrittenSize(job->pages);
    noteKeptWhole(*job, result);
    // Comes last, once the kept pages have compared equal, because this puts the working file in
    // place of the old one.
    if (!scratchCommit(&job->scratch, &why)) {
        *error = file + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

bool rewriteKeeping(Context* context, const std::string& file, const std::vector<int32_t>& keep,
                    bool onlyWhenSmaller, Compaction* result, std::string* error)
{
    *result = Compaction();
    RewriteJob job;
    job.keep = keep;
    bool done = rewriteJob(context, file, onlyWhenSmaller, &job, result, error);
    releaseJob(&job);
    return done;
}

std::vector<int32_t> pagesWithout(int32_t pages, const std::vector<int32_t>& drop)
{
    std::vector<int32_t> kept;
    // Numbers in drop that repeat or lie outside 1 to pages have no effect: 5 pages without 2, 2
    // and 9 leaves 1, 3, 4 and 5.
    for (int32_t page = 1; page <= pages; ++page)
        if (std::find(drop.begin(), drop.end(), page) == drop.end())
            kept.push_back(page);
    return kept;
}

}  // namespace pcxtool
