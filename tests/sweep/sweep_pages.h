// The files the fault sweep edits and reads: pages of every layout, the
// containers that hold them, and the checks that every page a file listed
// before an edit is still listed as it was.
#ifndef PCXFILTER_TESTS_SWEEP_PAGES_H
#define PCXFILTER_TESTS_SWEEP_PAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "sweep_support.h"

namespace sweep {

// A page of width x height at planes x bits whose plane lines each follow
// another pattern with runs; a 256-colour page has its trailer.
Bytes makePage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed);
// A page whose plane line bytes take every value, those that read as run
// markers included, stored as they are (encoding 0) or run-length coded:
// the two load to the same rows and palette, and the stored one loads
// wrong when decoded as runs.
Bytes spreadPage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed,
                 bool stored);

Bytes oneBitPage();
Bytes fourPlanePage();
Bytes eightBitPage();
Bytes rgbPage();
Bytes twoPageContainer();
Bytes threePageContainer();
// A directory of 16 bytes right in front of its two pages.
Bytes compactContainer();
// A plain page long enough that moving it takes two pieces.
Bytes largePlainPage();

// A page a file lists: its own bytes and what it loads to.
struct ListedPage {
    Bytes bytes;
    PageImage image;
};

// The pages the file (also stored under name) lists, in order.
std::vector<ListedPage> listedPages(const std::string& name, const Bytes& file);

// Page `page` (from 1) of the file is the listed page: its bytes stand at
// its listed offset and it loads to the same pixels.
void expectListed(const std::string& name, const Bytes& file, const std::vector<uint32_t>& offsets,
                  size_t page, const ListedPage& expected, const std::string& what);

// Every page listed before is listed at the same page number, its bytes and
// pixels as they were, and no page else.
void expectListingKept(const std::string& name, const Bytes& after,
                       const std::vector<ListedPage>& before);

// A directory write that came back short, and the second fault on the
// write-back that was to undo it: nothing is left to restore the listing.
bool restoreDefeated(const Plan& plan, const std::vector<RkCall>& cleanLog);

}  // namespace sweep

#endif
