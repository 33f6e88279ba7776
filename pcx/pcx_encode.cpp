// Run-length coding of one plane line for a page being saved.
//
// Lines of 65 bytes or more are scanned 64 bytes at a time for the places
// where a byte differs from the next one: each such place ends a run, and
// every run, however long, is then written from its value and its length by
// the same rule as the byte-by-byte coding, without a test per input byte.
#include "pcx/pcx_encode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The byte-by-byte coding, for short lines and where no vector unit is known.
int32_t packBytes(const uint8_t* source, int32_t length, uint8_t* out)
{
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

#if defined(__SSE2__)

constexpr int32_t WINDOW = 64;

// Bit k set when source[k] differs from source[k + 1], for k from 0 to 63:
// source[0 .. 65) is read.
uint64_t runEnds(const uint8_t* source)
{
    uint64_t same = 0;
    for (int32_t i = 0; i < WINDOW; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 1));
        same |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)))) << i;
    }
    return ~same;
}

// A run of 63 bytes or more: pieces of 63, each as 0xFF and the value (the
// byte-by-byte coding writes a piece as soon as it has counted 63), then
// what is left by the rule of writeRun.
uint8_t* writeLongRun(uint8_t* out, uint32_t value, uint32_t count)
{
    const uint16_t piece = static_cast<uint16_t>(0xFF | value << 8);
    for (; count >= MAX_RUN; count -= MAX_RUN, out += 2)
        std::memcpy(out, &piece, 2);
    if (count == 0)
        return out;
    return writeRun(out, static_cast<uint8_t>(value), static_cast<int32_t>(count));
}

// A whole run of count (1 or more) equal bytes. Short runs, the usual case,
// take no branch: the marker is written and then overwritten by the value
// when the byte stands alone and is below 0xC0.
uint8_t* writeWholeRun(uint8_t* out, uint32_t value, uint32_t count)
{
    if (count >= MAX_RUN)
        return writeLongRun(out, value, count);
    // Bit 6 of count + 62 is set for a count of 2 or more, bit 8 of value + 64
    // for a value of 0xC0 or more.
    const uint32_t marked = ((count + 62) >> 6) | ((value + 64) >> 8);
    out[0] = static_cast<uint8_t>(RUN_MARKER + count);
    out[marked] = static_cast<uint8_t>(value);
    return out + 1 + marked;
}

// Writes the runs ending at the set bits of ends (bit k: a run ends at
// window[k]); *runStart is the first byte of the first of them, and becomes
// the byte after the last.
uint8_t* writeRunsEnding(const uint8_t* window, uint64_t ends, const uint8_t** runStart, uint8_t* out)
{
    const uint8_t* start = *runStart;
    while (ends != 0) {
        const uint8_t* end = window + __builtin_ctzll(ends);
        out = writeWholeRun(out, *end, static_cast<uint32_t>(end + 1 - start));
        start = end + 1;
        ends &= ends - 1;
    }
    *runStart = start;
    return out;
}

int32_t packWindows(const uint8_t* source, int32_t length, uint8_t* out)
{
    uint8_t* next = out;
    const uint8_t* runStart = source;
    int32_t base = 0;
    for (; base + WINDOW + 1 <= length; base += WINDOW)
        next = writeRunsEnding(source + base, runEnds(source + base), &runStart, next);
    if (base < length - 1) {
        // The last window overlaps the one before; its pairs already seen are dropped.
        const int32_t last = length - WINDOW - 1;
        const uint64_t seen = (uint64_t{1} << (base - last)) - 1;
        next = writeRunsEnding(source + last, runEnds(source + last) & ~seen, &runStart, next);
    }
    // The line's last byte always ends a run.
    const uint8_t* end = source + length - 1;
    next = writeWholeRun(next, *end, static_cast<uint32_t>(end + 1 - runStart));
    return static_cast<int32_t>(next - out);
}

#endif

}  // namespace

int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out)
{
    if (length <= 0)
        return 0;
#if defined(__SSE2__)
    if (length > WINDOW)
        return packWindows(source, length, out);
#endif
    return packBytes(source, length, out);
}
