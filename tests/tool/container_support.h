// Pages as the module reads them, for the tests of the container code and
// of the commands that use it.
#ifndef PCXFILTER_TESTS_TOOL_CONTAINER_SUPPORT_H
#define PCXFILTER_TESTS_TOOL_CONTAINER_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace containertest

#endif
