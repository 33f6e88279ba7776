#include "host/page_target.h"

#include "host/problems.h"

namespace pcxtool {

namespace {

// Whether a write the kernel held back failed when it went into the file
// since the last check; the message names the page it belonged to.
bool heldWritesFailed(PageTarget* target, const std::string& shownName, std::string* error)
{
    const uint32_t failures = rkHeldWriteFailures();
    if (failures == target->heldFailures)
        return false;
    target->heldFailures = failures;
    *error = pageLabel(shownName, target->pagesSaved) + saveProblem(ERROR_WRITE);
    return true;
}

}  // namespace

void targetStart(PageTarget* target, const std::string& file)
{
    target->file = file;
    target->pagesSaved = 0;
    target->heldFailures = rkHeldWriteFailures();
    target->holding = true;
    rkHoldWrites(1);
}

bool targetFor(PageTarget* target, const PreparedPage&, const std::string& shownName,
               std::string* file, std::string* error)
{
    if (heldWritesFailed(target, shownName, error))
        return false;
    *file = target->file;
    return true;
}

void targetPageSaved(PageTarget* target)
{
    ++target->pagesSaved;
}

bool targetFinish(PageTarget* target, const std::string& shownName, std::string* error)
{
    return !heldWritesFailed(target, shownName, error);
}

void targetDiscard(PageTarget* target)
{
    if (target->holding)
        rkHoldWrites(0);
    target->holding = false;
}

}  // namespace pcxtool
