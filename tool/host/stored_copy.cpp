#include "host/stored_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/container.h"
#include "host/page_count.h"
#include "host/prepare.h"

namespace pcxtool {

namespace {

// Whether decoding the page and saving it again would give it as stored:
// no other depth asked for, and a page the decoded way takes (described, not
// empty, within --max-pixels). The decoded way refuses the others itself.
bool takenAsStored(Context* context, const PageSource& source, int32_t requestedDepth)
{
    PageInfo info;
    std::string ignored;
    if (!pageInfo(context, source.file, source.page, &info, &ignored))
        return false;
    if (requestedDepth != 0 && requestedDepth != info.bitsPerPixel)
        return false;
    // A 24-bit page may be reduced to 8 bits when none is asked.
    if (context->quantize && requestedDepth == 0 && info.bitsPerPixel > 8)
        return false;
    if (info.width < 1 || info.height < 1)
        return false;
    return static_cast<int64_t>(info.width) * info.height <= context->maxPixels;
}

PagePlacement placementOf(const SavePlan& plan)
{
    PagePlacement placement;
    placement.page = plan.pageNumber;
    if (plan.pageFlags == PAGE_INSERT)
        placement.place = PagePlace::INSERT;
    else if (plan.pageFlags == PAGE_REPLACE)
        placement.place = PagePlace::REPLACE;
    return placement;
}

// The stored page found in the open source, or DECODE for a page the copy
// would keep whole (cut short, a header its walk cannot follow).
StoredCopy copyFrom(const ContainerFile& from, const PageSource& source,
                    const ContainerFile& target, const SavePlan& plan, std::string* error)
{
    ContainerListing listing;
    StoredPage stored;
    if (!readListing(from, &listing, error) ||
        !findStoredPage(from, listing, source.page, &stored, error))
        return StoredCopy::FAILED;
    if (stored.keptWhole)
        return StoredCopy::DECODE;
    const bool copied = (plan.extraFlags & SAVE_EXTRA_PLAIN) != 0
                            ? copyPageAsPcx(from, stored, target, error)
                            : copyPageIntoDcx(from, stored, target, placementOf(plan), error);
    return copied ? StoredCopy::COPIED : StoredCopy::FAILED;
}

}  // namespace

StoredCopy copyStoredPage(Context* context, const PageSource& source, int32_t requestedDepth,
                          int targetFd, const std::string& targetName, const SavePlan& plan,
                          std::string* error)
{
    if (source.page == 0 || !takenAsStored(context, source, requestedDepth))
        return StoredCopy::DECODE;
    ContainerFile from;
    from.name = source.file;
    from.fd = open(source.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (from.fd < 0) {
        *error = source.file + ": cannot be opened: " + std::strerror(errno);
        return StoredCopy::FAILED;
    }
    ContainerFile target;
    target.fd = targetFd;
    target.name = targetName;
    const StoredCopy result = copyFrom(from, source, target, plan, error);
    close(from.fd);
    return result;
}

bool saveSource(Context* context, const PageSource& source, int32_t requestedDepth,
                bool dropAlpha, const std::string& path, int fd, const std::string& shownName,
                const SavePlan& plan, std::string* note, std::string* error)
{
    note->clear();
    switch (copyStoredPage(context, source, requestedDepth, fd, shownName, plan, error)) {
    case StoredCopy::COPIED:
        return true;
    case StoredCopy::FAILED:
        return false;
    case StoredCopy::DECODE:
        break;
    }
    PreparedPage page;
    const bool saved =
        prepareSource(context, source, requestedDepth, dropAlpha, &page, note, error) &&
        savePage(context, path, shownName, page, plan, error);
    releasePage(&page);
    return saved;
}

}  // namespace pcxtool
