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
    // A streamed picture's file, and what messages call it when that is
    // more than the file's name (a page of a TIFF); empty otherwise.
    std::string file;
    std::string name;
};

// Reads picture image (from 0) of the file, chooses or checks the depth (0:
// the lossless default) and makes the source bitmap; messages start with
// name. With context->quantize the picture is read whole and reduced first
// where reduceColours says, and note says so (empty otherwise).
bool preparePage(Context* context, const std::string& file, int32_t image,
                 const std::string& name, int32_t requestedDepth, bool dropAlpha,
                 PreparedPage* page, std::string* note, std::string* error);
void releasePage(PreparedPage* page);

// The same for a picture held whole; messages start with name. The page
// may take the image's bitmap over.
bool prepareImage(const std::string& name, int32_t requestedDepth, Image* image,
                  PreparedPage* page, std::string* error);

// With context->quantize, an image of more colours than the depth holds (8
// bits for 0) becomes their reduction, and note reads "NAME: reduced from
// N colours to M (dithered)"; otherwise the image and note stay as they
// are. False with the message when the reduction fails.
bool reduceColours(const Context& context, const std::string& name, int32_t requestedDepth,
                   Image* image, std::string* note, std::string* error);

// Saves the prepared page into file (a working copy, usually) by the plan;
// messages name shownName and the page.
bool savePage(Context* context, const std::string& file, const std::string& shownName,
              const PreparedPage& page, const SavePlan& plan, std::string* error);

}  // namespace pcxtool

#endif
