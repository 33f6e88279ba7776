// Pages as the module reads them, for the tests of the container code and
// of the commands that use it.
#ifndef PCXFILTER_TESTS_TOOL_CONTAINER_SUPPORT_H
#define PCXFILTER_TESTS_TOOL_CONTAINER_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "files/container.h"
#include "support/fixtures.h"

namespace containertest {

using fixture::Bytes;

// What fltInfo reports and fltLoad delivers for one page.
struct Decoded {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t rowsDelivered = 0;
    std::vector<Bytes> rows;
    Bytes palette;
    bool operator==(const Decoded& o) const;
};

// Page page of the file at path, through the module.
Decoded decode(const std::string& path, int32_t page);

// Every page of the file: 1 to the count its directory lists (1 for a PCX file).
std::vector<Decoded> decodeAll(const std::string& path);

// The size of the file at path, 0 when there is none.
uint64_t fileSize(const std::string& path);

// A file opened for the container code, closed at the end of the scope.
struct Opened {
    pcxtool::ContainerFile file;
    Opened(const std::string& path, int flags);
    ~Opened();
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// count values stepping through the bytes.
std::vector<uint8_t> pattern(size_t count, int step);
// One plane of bits (1, 4 or 8) per pixel, header colours and resolution
// following bits, the 256-colour trailer when given.
Bytes onePlanePage(int32_t width, int32_t height, uint8_t bits, const Bytes& trailer = {});
// Three planes of 8 bits, 5 x 3 pixels.
Bytes rgbPicturePage();
// An 8-bit page with its lines stored as they stand (encoding 0) and a trailer.
Bytes storedEightBitPage();
Bytes joined(std::vector<Bytes> parts);
Bytes filler(size_t count, uint8_t value);
// A container of the page bodies laid out one after the other from 4100,
// listing those whose index is in listed (in that order); their offsets in
// offsetsOut.
Bytes laidOut(const std::vector<Bytes>& bodies, const std::vector<size_t>& listed,
              std::vector<uint32_t>* offsetsOut = nullptr);

}  // namespace containertest

#endif
