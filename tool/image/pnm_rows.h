// How a reference bitmap's rows become the rows of a binary Netpbm file: the
// kind its palette allows, its header, and each row as stored where it
// already is a Netpbm row, converted otherwise. Shared by the writer of a
// loaded bitmap and by the one that writes each row as a load delivers it.
#ifndef PCXTOOL_IMAGE_PNM_ROWS_H
#define PCXTOOL_IMAGE_PNM_ROWS_H

#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

enum class NetpbmKind { PBM, PGM, PPM };

struct NetpbmPlan {
    NetpbmKind kind = NetpbmKind::PPM;
    int32_t depth = 0;
    size_t width = 0;
    Rgb palette[256];
    bool direct = false;      // the rows are written as stored
    bool invert = false;      // PBM from entry 0 black: every bit complemented
    size_t rowBytes = 0;      // of the Netpbm rows
    // Below 8 bits, but for PBM: the samples of each stored byte's pixels.
    uint8_t byteSamples[256][24];
};

// The plan for the bitmap's depth, width and palette (which must be set).
NetpbmPlan netpbmPlan(BitmapDescriptor* bitmap);

// "P5\n<width> <height>\n255\n" and the like into header (64 bytes); its
// length.
size_t netpbmHeader(const NetpbmPlan& plan, int32_t height, char* header);

// One Netpbm row (plan.rowBytes bytes) from a stored row.
void netpbmRow(const NetpbmPlan& plan, const uint8_t* row, uint8_t* out);

}  // namespace pcxtool

#endif
