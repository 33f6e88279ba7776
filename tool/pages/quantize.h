// Colour reduction: a picture of more colours than a depth holds made into
// an indexed picture of at most 2, 16 or 256 colours (depth 1, 4 or 8) by
// libimagequant, with or without dithering.
#ifndef PCXTOOL_PAGES_QUANTIZE_H
#define PCXTOOL_PAGES_QUANTIZE_H

#include <cstdint>
#include <string>

#include "image/image.h"

namespace pcxtool {

struct QuantizeRequest {
    int32_t depth = 8;     // 1, 4 or 8: at most 2, 16 or 256 colours
    bool dither = true;    // Floyd-Steinberg error diffusion of libimagequant
};

// Makes reduced an indexed picture of picture (24-bit, or indexed of any
// depth) at the request's depth, with its resolution: its palette holds at
// most 1 << depth colours. A picture already within them comes back with
// exactly its colours (in order of first use, not through the library);
// otherwise libimagequant chooses the palette and maps the pixels, the same
// picture always giving the same result. false with the library's reason
// when it fails. The picture is held whole (the library reads its rows
// twice: to choose, then to map); reduced is another image than picture,
// and the caller releases it, also after a failure.
bool quantizeImage(const Image& picture, const QuantizeRequest& request, Image* reduced,
                   std::string* error);

}  // namespace pcxtool

#endif
