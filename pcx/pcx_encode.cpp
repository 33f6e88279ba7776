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

// Bit k set when source[k] equals source[k + 1], for k from 0 to 63:
// source[0 .. 65) is read.
uint64_t sameAsNext(const uint8_t* source)
{
    uint64_t same = 0;
    for (int32_t i = 0; i < WINDOW; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 1));
        same |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)))) << i;
    }
    return same;
}

// Bit k set when source[k] is 0xC0 or more.
uint64_t highBytes(const uint8_t* source)
{
    const __m128i top = _mm_set1_epi8(static_cast<char>(RUN_MARKER));
    uint64_t high = 0;
    for (int32_t i = 0; i < WINDOW; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        high |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(here, top), here)))) << i;
    }
    return high;
}

// Per window: bit k of ends set when a run ends at k (source[k] differs from
// source[k + 1]); bit k of marked set when a run ending at k needs a marker:
// the byte before it is equal (the run is longer than one) or the byte is
// 0xC0 or more. before is whether source[-1] equals source[0].
struct Window {
    uint64_t ends;
    uint64_t marked;
};

Window scanWindow(const uint8_t* source, uint64_t same, uint64_t before)
{
    return {~same, highBytes(source) | same << 1 | before};
}

// A run of any length: pieces of 63, each as 0xFF and the value (the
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

// Writes the runs ending at the set bits of the window's ends; *runStart is
// the first byte of the first of them, and becomes the byte after the last.
// A run shorter than 63 takes no branch: its marker is written and then
// overwritten by the value when it needs none.
uint8_t* writeRunsEnding(const uint8_t* window, Window masks, const uint8_t** runStart, uint8_t* out)
{
    const uint8_t* start = *runStart;
    uint64_t ends = masks.ends;
    while (ends != 0) {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctzll(ends));
        const uint8_t* end = window + at;
        const uint32_t count = static_cast<uint32_t>(end + 1 - start);
        if (count >= MAX_RUN) {
            out = writeLongRun(out, *end, count);
        } else {
            const uint32_t marked = static_cast<uint32_t>(masks.marked >> at) & 1u;
            out[0] = static_cast<uint8_t>(RUN_MARKER + count);
            out[marked] = *end;
            out += 1 + marked;
        }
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
    uint64_t before = 0;
    int32_t base = 0;
    for (; base + WINDOW + 1 <= length; base += WINDOW) {
        const uint64_t same = sameAsNext(source + base);
        // A window inside one long run ends no run.
        if (same != ~uint64_t{0})
            next = writeRunsEnding(source + base, scanWindow(source + base, same, before), &runStart, next);
        before = same >> 63;  // source[base + 63] equals source[base + 64]
    }
    if (base < length - 1) {
        const int32_t last = length - WINDOW - 1;
        // The last window overlaps the one before; its pairs already seen
        // are dropped, its first among them (so what came before it is not needed).
        const uint64_t seen = (uint64_t{1} << (base - last)) - 1;
        Window window = scanWindow(source + last, sameAsNext(source + last), 0);
        window.ends &= ~seen;
        next = writeRunsEnding(source + last, window, &runStart, next);
    }
    // The line's last byte always ends a run.
    const uint8_t* end = source + length - 1;
    const uint32_t count = static_cast<uint32_t>(end + 1 - runStart);
    next = writeLongRun(next, *end, count);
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
