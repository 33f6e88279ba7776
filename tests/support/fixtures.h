// Builders for PCX pages and DCX files written byte by byte, and helpers to
// reach the module and the reference kernel from tests.
#ifndef PCXFILTER_TESTS_FIXTURES_H
#define PCXFILTER_TESTS_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/pcx_format.h"
#include "refkernel/imgkernel.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

struct HeaderFields {
    uint8_t manufacturer = 0x0A;
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPixel = 8;
    int16_t xMin = 0;
    int16_t yMin = 0;
    int16_t xMax = 0;
    int16_t yMax = 0;
    int16_t hDpi = 72;
    int16_t vDpi = 72;
    uint8_t colorMap[48] = {};
    uint8_t planeCount = 1;
    int16_t bytesPerLine = 2;
    uint16_t paletteInfo = 1;
};

// A fields for width x height pixels at planes x bitsPerPixel, with an even
// bytes-per-line large enough for the width.
HeaderFields headerFor(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t planeCount);

Bytes header(const HeaderFields& fields);

// Straightforward byte-at-a-time run-length coding of one line (runs never
// cross the line's end); independent of the module's encoder.
Bytes rleEncode(const Bytes& line);

// A page: header, then each plane line run-length coded in order, then the
// 256-colour trailer when trailer is not empty (769 bytes including 0x0C).
Bytes page(const HeaderFields& fields, const std::vector<Bytes>& planeLines, const Bytes& trailer = {});
// The same with the header's encoding 0 and each plane line stored as it stands.
Bytes storedPage(const HeaderFields& fields, const std::vector<Bytes>& planeLines, const Bytes& trailer = {});

// 0x0C and 256 triplets, colour i = (r(i), g(i), b(i)) from the given seed.
Bytes trailer(uint8_t seed);

// A container: the directory (magic, slots, terminator) padded to 4100
// bytes, then the pages in order.
Bytes dcx(const std::vector<Bytes>& pages);
// A directory of 4100 bytes holding the given slots.
Bytes directory(const std::vector<uint32_t>& slots);
// The page offsets a container lists: its slots before the first zero, at
// most 1023, each whole in the file; none for a file without the magic.
std::vector<uint32_t> directoryOffsets(const Bytes& file);

void putLe16(Bytes& bytes, size_t offset, uint16_t value);
void putLe32(Bytes& bytes, size_t offset, uint32_t value);
uint32_t getLe32(const Bytes& bytes, size_t offset);

// Memory-file helpers: unique names, set and get whole contents.
std::string memoryName(const std::string& tag);
void putFile(const std::string& name, const Bytes& bytes);
Bytes getFile(const std::string& name);
bool fileExists(const std::string& name);
// Real files under the build's scratch folder.
std::string scratchPath(const std::string& tag);
Bytes readRealFile(const std::string& path);
void writeRealFile(const std::string& path, const Bytes& bytes);

// The sample files of other writers, in the folder the build was configured
// with (PCX_CORPUS_DIR). A test that reads them begins with REQUIRE_CORPUS():
// where the folder is missing the test is skipped with one line saying where
// to put it, so a clone built anywhere runs; under CI=true it fails instead,
// so a CI run never passes without them.
std::string corpusPath(const std::string& relative);
bool corpusPresent();
bool corpusRequired();
std::string corpusMissing();
#define REQUIRE_CORPUS()                                   \
    do {                                                   \
        if (!fixture::corpusPresent()) {                   \
            if (fixture::corpusRequired())                 \
                GTEST_FAIL() << fixture::corpusMissing();  \
            GTEST_SKIP() << fixture::corpusMissing();      \
        }                                                  \
    } while (0)

// The module, loaded once per test program through the real library boundary.
const RkFilter& module();

// fltSave, through the module's export, of bitmap at depth into name with
// the reference kernel's save hooks; the request's other fields are zero.
int32_t saveBitmap(const std::string& name, BitmapDescriptor* bitmap, int32_t depth,
                   int32_t pageNumber, uint32_t pageFlags, uint32_t flags = 0,
                   uint32_t extraFlags = 0);

}  // namespace fixture

#endif
