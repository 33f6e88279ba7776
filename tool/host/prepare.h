// A picture made ready as a page and saved through the module: read from
// PNG or Netpbm, its depth chosen or checked, its source bitmap made
// (streamed where the reader can give rows as the save asks for them).
#ifndef PCXTOOL_HOST_PREPARE_H
#define PCXTOOL_HOST_PREPARE_H

#include <cstdint>
#include <string>

#include "host/context.h"
#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

// A picture made ready for saving: its reference bitmap at the chosen depth.
struct PreparedPage {
    BitmapDescriptor* bitmap = nullptr;
    int32_t depth = 0;
};

// Reads the picture, chooses or checks the depth (0: the lossless default)
// and makes the source bitmap.
bool preparePage(Context* context, const std::string& png, int32_t requestedDepth,
                 bool dropAlpha, PreparedPage* page, std::string* error);
void releasePage(PreparedPage* page);

// The same for a picture held whole; messages start with name. The page
// may take the image's bitmap over.
bool prepareImage(const std::string& name, int32_t requestedDepth, Image* image,
                  PreparedPage* page, std::string* error);

// Saves the prepared page into file (a working copy, usually) by the plan;
// messages name shownName and the page.
bool savePage(Context* context, const std::string& file, const std::string& shownName,
              const PreparedPage& page, const SavePlan& plan, std::string* error);

}  // namespace pcxtool

#endif
