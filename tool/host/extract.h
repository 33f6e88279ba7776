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

// An empty bitmap at the page's size and depth, for loading it: refused
// with a message when the header's window is empty or claims more pixels
// than context->maxPixels, or when the kernel cannot make it.
BitmapDescriptor* pageBitmapFor(Context* context, const std::string& file, int32_t page,
                                std::string* error);

}  // namespace pcxtool

#endif
