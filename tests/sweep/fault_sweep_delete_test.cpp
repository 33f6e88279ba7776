// The fault sweep of deletes: the first, a middle and the last page of a
// three-page container. A delete writes the directory alone, so whatever
// its outcome the file keeps its length and every byte of page data. One
// that returns 1 removed exactly the page asked, every other page still
// listed at its bytes and loading to its pixels; one that fails left the
// listing as it was, but for a short directory write whose write-back is
// failed too (nothing is left to undo the first).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_plan.h"
#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "sweep_pages.h"

namespace {

using fixture::Bytes;
using sweep::ListedPage;
using sweep::Plan;

// What a faulted call of the delete must give.
std::vector<int32_t> expectDelete(const std::vector<RkCall>& log, size_t index)
{
    switch (log[index].kind) {
    case RK_CALL_OPEN: return {ERROR_OPEN};
    case RK_CALL_ALLOC: return {ERROR_NO_MEMORY};
    // Before the directory read and before the directory write alike: read
    // or written anywhere but offset 0, the directory is not the directory.
    case RK_CALL_SEEK: return {ERROR_SEEK};
    // Every directory read here is short of a file longer than it.
    case RK_CALL_READ: return {ERROR_READ};
    case RK_CALL_WRITE: return {ERROR_WRITE};
    default: return {};
    }
}

const std::vector<int32_t> DELETE_FAILURES = {ERROR_OPEN, ERROR_NO_MEMORY, ERROR_SEEK, ERROR_READ,
                                              ERROR_WRITE};

int32_t deletePage(const std::string& name, int32_t pageNumber)
{
    FilterDeleteRequest request{};
    request.fileName = name.c_str();
    request.pageNumber = pageNumber;
    return fixture::module().fltDeletePage(&request);
}

void sweepDelete(const char* label, int32_t pageNumber, size_t removed)
{
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(label);
    const Bytes before = sweep::threePageContainer();
    fixture::putFile(name, before);
    const std::vector<ListedPage> pages = sweep::listedPages(name, before);
    const std::vector<uint32_t> offsets = sweep::listedOffsets(before);
    // The magic, the slots and the zero slot that ends them.
    const Bytes listing(before.begin(), before.begin() + DCX_SLOT_SIZE * (offsets.size() + 2));
    const auto pageData = static_cast<ptrdiff_t>(DCX_DIRECTORY_SIZE);

    sweep::arm(sweep::CLEAN);
    fixture::putFile(name, before);
    ASSERT_EQ(deletePage(name, pageNumber), SUCCESS);
    std::vector<RkCall> cleanLog = sweep::callLog();

    auto check = [&](const Plan& plan, int32_t rc, const Bytes& after) {
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        EXPECT_EQ(after.size(), before.size()) << "a delete changed the file's length";
        // A delete writes the directory alone: the pages' bytes never change,
        // whatever becomes of the listing.
        EXPECT_TRUE(after.size() >= before.size() &&
                    std::equal(before.begin() + pageData, before.end(), after.begin() + pageData))
            << "a delete wrote into page data";
        if (!plan.twice) {
            std::vector<int32_t> expected = expectDelete(cleanLog, plan.first.logIndex);
            EXPECT_TRUE(sweep::allows(expected, rc)) << "result " << rc;
        }
        if (rc == SUCCESS) {
            std::vector<uint32_t> kept = offsets;
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(removed));
            std::vector<uint32_t> listed = sweep::listedOffsets(after);
            EXPECT_EQ(listed, kept) << "not exactly the page asked was removed";
            size_t page = 1;
            for (size_t p = 0; p < pages.size(); ++p)
                if (p != removed)
                    sweep::expectListed(name, after, listed, page++, pages[p],
                                        "page " + std::to_string(p + 1) + " of before");
            return;
        }
        EXPECT_TRUE(sweep::allows(DELETE_FAILURES, rc)) << "result " << rc;
        if (sweep::restoreDefeated(plan, cleanLog))
            return;
        EXPECT_TRUE(std::equal(listing.begin(), listing.end(), after.begin()))
            << "the listing changed";
        sweep::expectListingKept(name, after, pages);
    };
    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        fixture::putFile(name, before);
        sweep::arm(plan);
        int32_t rc = deletePage(name, pageNumber);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(sweep::fired(plan));
        rkFaultClear();
        check(plan, rc, fixture::getFile(name));
        return log;
    };
    sweep::report(std::string("delete ") + label, sweep::sweepAll(cleanLog, {}, run));
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Delete)
{
    sweepDelete("delete-first", 1, 0);
    sweepDelete("delete-middle", 2, 1);
    sweepDelete("delete-last", -1, 2);
}

}  // namespace
