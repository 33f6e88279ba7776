// A DCX file rewritten to hold the pages it keeps and nothing else: no
// bytes of replaced or deleted pages, no junk between pages. The new file is
// a working file renamed over the old one only after every page of it was
// decoded through the module to the same rows, palette and resolution as the
// page it copies; a page that does not is copied again as its whole extent,
// and a page that still does not makes the rewrite refused, the file left as
// it was. So a rewrite never changes a picture.
#ifndef PCXTOOL_HOST_COMPACTION_H
#define PCXTOOL_HOST_COMPACTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/context.h"

namespace pcxtool {

struct Compaction {
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    bool nothingToDrop = false;      // the file was left alone: a rewrite would not be smaller
    std::vector<int32_t> keptWhole;  // old page numbers copied as their whole extent
    std::vector<std::string> whyWhole;  // for each of keptWhole
};

// Rewrites the DCX file to hold the old pages keep, in that order. With
// onlyWhenSmaller, a rewrite that would not shrink the file is not made.
bool rewriteKeeping(Context* context, const std::string& file, const std::vector<int32_t>& keep,
                    bool onlyWhenSmaller, Compaction* result, std::string* error);

// The old page numbers 1 to pages without those in drop.
std::vector<int32_t> pagesWithout(int32_t pages, const std::vector<int32_t>& drop);

}  // namespace pcxtool

#endif
