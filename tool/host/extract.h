// A page of a PCX or DCX file decoded through the module and written out:
// as PNG or Netpbm, or the rows as the kernel receives them.
#ifndef PCXTOOL_HOST_EXTRACT_H
#define PCXTOOL_HOST_EXTRACT_H

#include <cstdint>
#include <string>

#include "host/context.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

// Decodes one page and writes it as PNG, or Netpbm for an output named so
// (or, raw, the rows as delivered). A page whose data ends before its last
// row is refused, and nothing is written; with context->keepTruncated it is
// written with the rows its data did not fill black, and note says so
// (note is empty otherwise).
bool extractPage(Context* context, const std::string& file, int32_t page,
                 const std::string& output, bool raw, std::string* note, std::string* error);

// What fltInfo says of the page, and an empty bitmap of its size and depth
// for its load; refused with a message for an empty window, more pixels
// than --max-pixels allows, or a bitmap the kernel cannot make.
bool pageBitmap(Context* context, const std::string& file, int32_t page, PageInfo* info,
                BitmapDescriptor** bitmap, std::string* error);

}  // namespace pcxtool

#endif
