// The header of a binary Netpbm file: read, parsed and checked before any
// memory is allocated for its pixels.
#ifndef PCXTOOL_IMAGE_PNM_HEADER_H
#define PCXTOOL_IMAGE_PNM_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"

namespace pcxtool {

// What a Netpbm header says, and where its pixels start.
struct NetpbmHeader {
    char digit = 0;          // '4', '5' or '6'
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxval = 1;     // P4 has none
    size_t rasterStart = 0;
};

// Reads and parses the header from the start of the open file: the kinds
// read are P4, P5 and P6; the others are refused by name.
bool readNetpbmHeader(int fd, NetpbmHeader* header, std::string* error);

// The header's fields against what the reader takes, maxPixels and a page's
// sides.
bool checkNetpbmHeader(const NetpbmHeader& header, int64_t maxPixels, std::string* error);

// "W x H pixels", for messages.
std::string netpbmSizeText(const NetpbmHeader& header);

// The image's shape and palette for the kind: PBM entry 0 black and entry 1
// white, as a 1-bit grey PNG; PGM the grey ramp of 8 bits.
void describeNetpbm(const NetpbmHeader& header, Image* image);

}  // namespace pcxtool

#endif
