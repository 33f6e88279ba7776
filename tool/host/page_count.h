// What the module says of a file's pages: how many there are, and what one
// page holds. Every failure is one message naming the file, and the page
// where there is one.
#ifndef PCXTOOL_HOST_PAGE_COUNT_H
#define PCXTOOL_HOST_PAGE_COUNT_H

#include <cstdint>
#include <string>

#include "host/context.h"

namespace pcxtool {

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

}  // namespace pcxtool

#endif
