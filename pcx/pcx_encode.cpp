// Run-length coding of one plane line for a page being saved.
#include "pcx/pcx_encode.h"

namespace {

constexpr uint8_t RUN_MARKER = 0xC0;  // top two bits set; the low six are the count
constexpr int32_t MAX_RUN = 63;

// Writes a run of count (1 to 63) bytes of value; returns the byte after it.
// A lone byte is written bare unless it would read back as a marker.
uint8_t* writeRun(uint8_t* out, uint8_t value, int32_t count)
{
    if (count > 1 || value >= RUN_MARKER)
        *out++ = static_cast<uint8_t>(RUN_MARKER + count);
    *out++ = value;
    return out;
}

}  // namespace

int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out)
{
    if (length <= 0)
        return 0;
    uint8_t* next = out;
    uint8_t value = source[0];
    int32_t count = 1;
    for (int32_t i = 1; i < length; ++i) {
        const uint8_t byte = source[i];
        if (byte == value) {
            // A full run is written as soon as it is counted, whatever follows.
            if (++count == MAX_RUN) {
                next = writeRun(next, value, count);
                count = 0;
            }
            continue;
        }
        if (count > 0)
            next = writeRun(next, value, count);
        value = byte;
        count = 1;
    }
    if (count > 0)
        next = writeRun(next, value, count);
    return static_cast<int32_t>(next - out);
}
