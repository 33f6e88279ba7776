// Whether two pages read the same through the module: what fltInfo reports
// and fltLoad delivers (result, size, depth, resolution, palette, every
// row, and how many rows the data filled).
#ifndef PCXTOOL_HOST_PAGE_COMPARE_H
#define PCXTOOL_HOST_PAGE_COMPARE_H

#include <cstdint>
#include <string>

#include "host/context.h"

namespace pcxtool {

// Sets same. False with a message only when a page cannot be decoded for
// the comparison: its picture is over the --max-pixels limit, or there is
// no memory for it.
bool samePage(Context* context, const std::string& fileA, int32_t pageA, const std::string& fileB,
              int32_t pageB, bool* same, std::string* error);

}  // namespace pcxtool

#endif
