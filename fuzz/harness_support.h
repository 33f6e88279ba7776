// What the fuzz harnesses share: a record of failed checks, memory files,
// and the workers called with request records built here.
#ifndef PCXFILTER_FUZZ_HARNESS_SUPPORT_H
#define PCXFILTER_FUZZ_HARNESS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "refkernel/imgkernel.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Keeps the first check that failed, with what was being done at the time.
struct Checks {
    Finding finding;
    std::string context;

    bool expect(bool holds, const std::string& what)
    {
        if (!holds && finding.empty())
            finding = context.empty() ? what : context + ": " + what;
        return holds;
    }
    bool failed() const { return !finding.empty(); }
};

// No kernel block outstanding and no handle open once an operation returned.
void expectReleased(Checks& checks, const char* operation);

void putFile(const char* name, const uint8_t* data, size_t size);
Bytes getFile(const char* name);
bool fileExists(const char* name);

// fltInfo's worker on a handle the harness opens (and closes) itself.
int32_t infoOf(const char* name, int32_t page, FileInfoRecord* info);

// fltLoad's worker with the reference line callback into bitmap; the flags
// of each row delivered are appended to rowFlags unless it is null.
int32_t loadInto(const char* name, int32_t page, BitmapDescriptor* bitmap,
                 uint32_t readBufferSize, std::vector<int32_t>* rowFlags = nullptr);

// Makes the module's own info answer the reference kernel's probe hook;
// call once before any save.
void useModuleAsProbe();

// Bytes of one bitmap row that carry pixels, and the bits used in the last
// of them (8 when the row ends on a byte boundary).
int32_t pixelBytes(int32_t width, int32_t bitsPerPixel);
int32_t lastByteBits(int32_t width, int32_t bitsPerPixel);

// Whether two rows hold the same pixels; `complemented` compares a with
// the bitwise complement of b.
bool samePixels(const uint8_t* a, const uint8_t* b, int32_t width, int32_t bitsPerPixel,
                bool complemented);

}  // namespace fuzz

#endif
