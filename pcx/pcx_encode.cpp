// Run-length coding of one plane line for a page being saved.
//
// Lines of 17 bytes or more are coded 16 bytes at a time with the vector
// unit. For the 16 bytes at once it finds where runs end, which of those
// runs need a marker and how long each is, and puts together the bytes each
// pair of neighbours writes; these are then stored one after the other
// without a test per byte. A block where a run of 63 or more ends is written
// run by run, by the same rule as the byte-by-byte coding, and stretches of
// 64 bytes inside one run are passed over whole. Where the processor has
// SSSE3, a block's bytes are drawn together with byte shuffles and stored
// in four pieces; elsewhere they are stored two lanes at a time. Where it
// has AVX-512 with VBMI2, the line goes 64 bytes at a time first: the runs'
// ends are compressed into one list, their lengths are the differences of
// neighbours, and the bytes each writes are compressed once more and stored
// in at most two masked stores.
#include "pcx/pcx_encode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/pcx_format.h"
#include "pcx/pcx_cpu.h"

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define PCX_PACK_SHUFFLES 1
#include <tmmintrin.h>
#endif
#if PCX_CPU_COMPRESSES
#define PCX_PACK_COMPRESSES 1
#include <immintrin.h>
#endif

namespace {

constexpr int32_t MAX_RUN = 63;

// Writes a run of count (1 to 63) bytes of value; returns the byte after it.
// A lone byte is written bare unless it would read back as a marker.
uint8_t* writeRun(uint8_t* out, uint8_t value, int32_t count)
{
    if (count > 1 || value >= PCX_RUN_MARKER)
        *out++ = static_cast<uint8_t>(PCX_RUN_MARKER + count);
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

constexpr int32_t BLOCK = 16;
constexpr int32_t WINDOW = 4 * BLOCK;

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

// Writes the runs ending at the set bits of ends (bit k for block[k]) one
// at a time; *runStart is the first byte of the first of them, and becomes
// the byte after the last. Bit k of marked is set when a run ending at k
// needs a marker if it is shorter than 63: such a run takes no branch, its
// marker being written and then overwritten by the value when it needs none.
// Kept inline: called from the 64-byte way, code built for SSE2 alone would
// run with the upper halves of the wide vector registers in use, several
// times slower at every vector step.
__attribute__((always_inline)) inline uint8_t* writeRunsEnding(const uint8_t* block, uint32_t ends, uint32_t marked,
                                                               const uint8_t** runStart, uint8_t* out)
{
    const uint8_t* start = *runStart;
    while (ends != 0) {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctz(ends));
        const uint8_t* end = block + at;
        const uint32_t count = static_cast<uint32_t>(end + 1 - start);
        if (count >= MAX_RUN) {
            out = writeLongRun(out, *end, count);
        } else {
            const uint32_t needsMarker = marked >> at & 1u;
            out[0] = static_cast<uint8_t>(PCX_RUN_MARKER + count);
            out[needsMarker] = *end;
            out += 1 + needsMarker;
        }
        start = end + 1;
        ends &= ends - 1;
    }
    *runStart = start;
    return out;
}

__m128i load16(const uint8_t* source)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

__m128i bytesOf(int32_t value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

// Lane k set when source[k] equals source[k + 1].
__m128i sameAsNext(const uint8_t* source)
{
    return _mm_cmpeq_epi8(load16(source), load16(source + 1));
}

// Whether source[0 .. 65) are all one byte.
bool insideOneRun(const uint8_t* source)
{
    const __m128i same = _mm_and_si128(_mm_and_si128(sameAsNext(source), sameAsNext(source + BLOCK)),
                                       _mm_and_si128(sameAsNext(source + 2 * BLOCK), sameAsNext(source + 3 * BLOCK)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Each lane's maximum with every lane below it.
__m128i prefixMax(__m128i lanes)
{
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 1));
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 2));
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 4));
    return _mm_max_epu8(lanes, _mm_slli_si128(lanes, 8));
}

// What a block writes, two lanes at a time: for lanes 2i and 2i + 1, four
// bytes of which the first lengths[2i] are theirs.
struct Stage {
    alignas(16) uint8_t quads[4 * BLOCK / 2];
    alignas(16) uint8_t lengths[BLOCK];
};

// For the lanes paired in each 32-bit lane of pairs (the first byte and the
// value of lane 2i, then of lane 2i + 1) and of flags (whether lane 2i
// writes anything, whether it writes a marker, then the same for 2i + 1):
// the bytes the two write, first to last.
__m128i joinPairs(__m128i pairs, __m128i flags)
{
    const __m128i writesTwo = _mm_srai_epi32(_mm_slli_epi32(flags, 16), 31);
    const __m128i writesOne = _mm_srai_epi32(_mm_slli_epi32(flags, 24), 31);
    const __m128i afterNone = _mm_srli_epi32(pairs, 16);
    const __m128i afterOne = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi32(0xFF)),
                                          _mm_and_si128(_mm_srli_epi32(pairs, 8), _mm_set1_epi32(0xFFFF00)));
    const __m128i joined = _mm_or_si128(_mm_and_si128(writesOne, afterOne), _mm_andnot_si128(writesOne, afterNone));
    return _mm_or_si128(_mm_and_si128(writesTwo, pairs), _mm_andnot_si128(writesTwo, joined));
}

// The bytes of a 32-bit word below byte n, for n from 0 to 4.
constexpr uint32_t BYTES_BELOW[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

// Writes each lane's output after the one before; returns the byte after
// the last. Four bytes are stored for every two lanes: what is stored past
// their output is overwritten by the next store, and the last store keeps
// the bytes past the block's output as they were, so that nothing past
// the packed line is ever written. lastAt is where the last store goes.
// Kept inline, as packBlock: called apart, the block's vectors and the run
// start go through memory.
__attribute__((always_inline)) inline uint8_t* storePairs(__m128i first, __m128i value, __m128i ends,
                                                          __m128i marked, __m128i lengths, uint32_t lastAt,
                                                          uint8_t* out)
{
    Stage stage;
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.quads),
                    joinPairs(_mm_unpacklo_epi8(first, value), _mm_unpacklo_epi8(ends, marked)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.quads + BLOCK),
                    joinPairs(_mm_unpackhi_epi8(first, value), _mm_unpackhi_epi8(ends, marked)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.lengths), _mm_add_epi8(lengths, _mm_srli_epi16(lengths, 8)));
    // The stage is read back from memory: the compiler would otherwise take
    // each byte out of the vector registers, which costs several times more.
    __asm__("" : "+m"(stage));
    uint32_t kept = 0;
    std::memcpy(&kept, out + lastAt, 4);
    constexpr int32_t LAST = BLOCK / 2 - 1;
    for (int32_t i = 0; i < LAST; ++i) {
        std::memcpy(out, stage.quads + 4 * i, 4);
        out += stage.lengths[2 * i];
    }
    uint32_t last = 0;
    std::memcpy(&last, stage.quads + 4 * LAST, 4);
    const uint32_t own = BYTES_BELOW[stage.lengths[2 * LAST]];
    last = (last & own) | (kept & ~own);
    std::memcpy(out, &last, 4);
    return out + stage.lengths[2 * LAST];
}

// The sum of lanes 0 to 13.
uint32_t sumBeforeLastTwo(__m128i lanes)
{
    const __m128i firstFourteen = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(lanes, firstFourteen), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

// Lane k's run length, for a run ending there: its position less that of
// the last run start at or before it. Lane k stands for position k + 64,
// so that a run begun up to 64 bytes before the block starts at 0 or more;
// runSoFar is how many bytes of the run going on at lane 0 lie before the
// block (0 or less when it starts in the block).
__m128i runLengths(__m128i before, int64_t runSoFar)
{
    constexpr int64_t BIAS = 64;
    const int64_t unclamped = BIAS - runSoFar;
    const int64_t carried = unclamped < 0 ? 0 : unclamped > BIAS ? BIAS : unclamped;
    const __m128i position = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    // Lane 0 also holds the start of the run going on there; its maximum reaches every lane.
    const __m128i starts =
        _mm_max_epu8(_mm_andnot_si128(before, position), _mm_cvtsi32_si128(static_cast<int32_t>(carried)));
    return _mm_sub_epi8(_mm_add_epi8(position, bytesOf(1)), prefixMax(starts));
}

// What the lanes of a block write when every run ending there is shorter
// than 63: the marker or bare byte, the value, whether a run ends there,
// whether it takes a marker (0xFF for true), and how many bytes it writes.
struct BlockCodes {
    __m128i first;
    __m128i value;
    __m128i ends;
    __m128i marked;
    __m128i lengths;
};

// Finds the runs ending in block[0 .. 16) (block[16] is read too), in the
// lanes set in coded; the lanes below them belong to the block before.
// *runStart is the first byte of the run going on at the first coded lane,
// and becomes the byte after the last run ended here. Lanes hold 0xFF for
// true. Returns whether *codes holds what the block writes; if not, the
// block is done: no run ends in it, or its runs were written to *out one
// at a time.
__attribute__((always_inline)) inline bool codeBlock(const uint8_t* block, __m128i coded, bool readsBefore,
                                                     const uint8_t** runStart, uint8_t** out, BlockCodes* codes)
{
    const __m128i here = load16(block);
    const __m128i same = _mm_cmpeq_epi8(here, load16(block + 1));
    const __m128i ends = _mm_andnot_si128(same, coded);
    const uint32_t endBits = static_cast<uint32_t>(_mm_movemask_epi8(ends));
    if (endBits == 0)
        return false;

    // A run ending at a lane needs a marker when the byte before it is the
    // same (it is longer than one) or when its value is 0xC0 or more.
    const bool sameBefore = readsBefore && block[-1] == block[0];
    const __m128i before = _mm_or_si128(_mm_slli_si128(same, 1), _mm_cvtsi32_si128(sameBefore ? 0xFF : 0));
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(here, bytesOf(PCX_RUN_MARKER)), here);
    const __m128i marked = _mm_and_si128(ends, _mm_or_si128(before, high));
    const uint32_t markedBits = static_cast<uint32_t>(_mm_movemask_epi8(marked));
    const __m128i count = runLengths(before, block - *runStart);
    if (_mm_movemask_epi8(_mm_and_si128(ends, _mm_cmpgt_epi8(count, bytesOf(MAX_RUN - 1)))) != 0) {
        *out = writeRunsEnding(block, endBits, markedBits, runStart, *out);
        return false;
    }

    codes->first = _mm_or_si128(_mm_and_si128(marked, _mm_add_epi8(count, bytesOf(PCX_RUN_MARKER))),
                                _mm_andnot_si128(marked, here));
    codes->value = here;
    codes->ends = ends;
    codes->marked = marked;
    // Each lane writes 0 bytes (its run goes on), 1 (a bare byte) or 2.
    codes->lengths = _mm_add_epi8(_mm_and_si128(ends, bytesOf(1)), _mm_and_si128(marked, bytesOf(1)));
    *runStart = block + BLOCK - __builtin_clz(endBits << 16);
    return true;
}

// Codes a block and stores what it writes two lanes at a time.
__attribute__((always_inline)) inline uint8_t* packBlock(const uint8_t* block, __m128i coded, bool readsBefore,
                                                         const uint8_t** runStart, uint8_t* out)
{
    BlockCodes codes;
    if (!codeBlock(block, coded, readsBefore, runStart, &out, &codes))
        return out;
    return storePairs(codes.first, codes.value, codes.ends, codes.marked, codes.lengths,
                      sumBeforeLastTwo(codes.lengths), out);
}

// Where the coding of a line has got to: the next block, the first byte of
// the run going on there, and the next byte out.
struct LineCursor {
    int32_t at;
    const uint8_t* runStart;
    uint8_t* next;
};

// Blocks of 16 bytes from where the cursor stands while a byte follows
// them, passing over 64 at a time after a block where no run ends while
// they are all one run.
LineCursor packWholeBlocks(const uint8_t* source, int32_t length, LineCursor from)
{
    uint8_t* next = from.next;
    const uint8_t* runStart = from.runStart;
    int32_t at = from.at;
    while (at + BLOCK < length) {
        uint8_t* written = packBlock(source + at, bytesOf(0xFF), at > 0, &runStart, next);
        at += BLOCK;
        if (written == next)
            while (at + WINDOW < length && insideOneRun(source + at))
                at += WINDOW;
        next = written;
    }
    return LineCursor{at, runStart, next};
}

#if PCX_PACK_SHUFFLES

constexpr int32_t GROUP = 8;       // candidate bytes drawn together by one shuffle
constexpr uint8_t NO_BYTE = 0x80;  // a shuffle index that stores 0

// For each choice of bytes out of a group of 8 (bit i for byte i): the
// chosen bytes' places, first to last, and how many there are.
struct GroupShuffles {
    alignas(GROUP) uint8_t places[256][GROUP];
    uint8_t counts[256];
};

constexpr GroupShuffles makeGroupShuffles()
{
    GroupShuffles shuffles{};
    for (int32_t keep = 0; keep < 256; ++keep) {
        int32_t count = 0;
        for (int32_t i = 0; i < GROUP; ++i)
            if (keep >> i & 1)
                shuffles.places[keep][count++] = static_cast<uint8_t>(i);
        for (int32_t i = count; i < GROUP; ++i)
            shuffles.places[keep][i] = NO_BYTE;
        shuffles.counts[keep] = static_cast<uint8_t>(count);
    }
    return shuffles;
}

constexpr GroupShuffles GROUP_SHUFFLES = makeGroupShuffles();

// The bytes of a 64-bit word below byte n, for n from 0 to 8.
constexpr uint64_t BYTES_BELOW_8[GROUP + 1] = {0,
                                               0xFF,
                                               0xFFFF,
                                               0xFFFFFF,
                                               0xFFFFFFFF,
                                               0xFFFFFFFFFF,
                                               0xFFFFFFFFFFFF,
                                               0xFFFFFFFFFFFFFF,
                                               0xFFFFFFFFFFFFFFFF};

// The shuffle that draws together the chosen bytes of each half of 16.
__attribute__((target("ssse3"), always_inline)) inline __m128i drawTogether(__m128i bytes, uint32_t lowKeep,
                                                                           uint32_t highKeep)
{
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GROUP_SHUFFLES.places[lowKeep]));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GROUP_SHUFFLES.places[highKeep]));
    const __m128i upperHalf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i places = _mm_add_epi8(_mm_unpacklo_epi64(low, high), upperHalf);
    return _mm_shuffle_epi8(bytes, places);
}

// Writes the block's output: the 32 bytes its lanes might write (each
// lane's first byte and value) are drawn together in groups of 8, each
// group stored as 8 bytes after the one before. What is stored past a
// group's output is overwritten by the next store, and the last store keeps
// the bytes past the block's output as they were, so that nothing past the
// packed line is ever written. Stores reach at most 32 bytes past out.
__attribute__((target("ssse3"), always_inline)) inline uint8_t* storeShuffled(const BlockCodes& codes, uint8_t* out)
{
    // Bit 2k is set when lane k writes its first byte, bit 2k + 1 when it writes its value too.
    const uint32_t keep =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(codes.ends, codes.marked))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(codes.ends, codes.marked))) << 16;
    const uint32_t keeps[4] = {keep & 0xFF, keep >> 8 & 0xFF, keep >> 16 & 0xFF, keep >> 24};
    const uint32_t second = GROUP_SHUFFLES.counts[keeps[0]];
    const uint32_t third = second + GROUP_SHUFFLES.counts[keeps[1]];
    const uint32_t fourth = third + GROUP_SHUFFLES.counts[keeps[2]];
    const uint32_t own = GROUP_SHUFFLES.counts[keeps[3]];
    uint64_t kept = 0;
    std::memcpy(&kept, out + fourth, 8);

    const __m128i low = drawTogether(_mm_unpacklo_epi8(codes.first, codes.value), keeps[0], keeps[1]);
    const __m128i high = drawTogether(_mm_unpackhi_epi8(codes.first, codes.value), keeps[2], keeps[3]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + second), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + third), high);
    const uint64_t mask = BYTES_BELOW_8[own];
    const uint64_t last = (static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))) & mask) |
                          (kept & ~mask);
    std::memcpy(out + fourth, &last, 8);
    return out + fourth + own;
}

// Codes a block and stores what it writes with byte shuffles.
__attribute__((target("ssse3"), always_inline)) inline uint8_t* packBlockShuffled(const uint8_t* block,
                                                                                 bool readsBefore,
                                                                                 const uint8_t** runStart,
                                                                                 uint8_t* out)
{
    BlockCodes codes;
    if (!codeBlock(block, bytesOf(0xFF), readsBefore, runStart, &out, &codes))
        return out;
    return storeShuffled(codes, out);
}

// As packWholeBlocks, storing with byte shuffles. Before a block, at most
// twice the bytes before it have been written, and a byte follows it, so
// its stores stay inside twice the line's length.
__attribute__((target("ssse3"))) LineCursor packWholeBlocksShuffled(const uint8_t* source, int32_t length,
                                                                    LineCursor from)
{
    uint8_t* next = from.next;
    const uint8_t* runStart = from.runStart;
    int32_t at = from.at;
    while (at + BLOCK < length) {
        uint8_t* written = packBlockShuffled(source + at, at > 0, &runStart, next);
        at += BLOCK;
        if (written == next)
            while (at + WINDOW < length && insideOneRun(source + at))
                at += WINDOW;
        next = written;
    }
    return LineCursor{at, runStart, next};
}

#define PCX_WIDE_TARGET PCX_COMPRESS_TARGET

constexpr int32_t WIDE_BLOCK = 64;
constexpr uint64_t EVEN_BITS = 0x5555555555555555u;
constexpr uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAAu;

// Lane numbers; each lane's neighbour below (lane 0 its own); and, for the
// runs ending in a block, the order of their bytes: run i's marker (from the
// first vector), then its value (from the second), for runs 0 to 31 and 32
// to 63.
struct WideTables {
    alignas(64) uint8_t lanes[WIDE_BLOCK];
    alignas(64) uint8_t below[WIDE_BLOCK];
    alignas(64) uint8_t firstSlots[WIDE_BLOCK];
    alignas(64) uint8_t secondSlots[WIDE_BLOCK];
};

constexpr WideTables makeWideTables()
{
    WideTables tables{};
    for (int32_t i = 0; i < WIDE_BLOCK; ++i) {
        tables.lanes[i] = static_cast<uint8_t>(i);
        tables.below[i] = static_cast<uint8_t>(i == 0 ? 0 : i - 1);
        const int32_t run = i / 2;
        const int32_t fromValues = i % 2 ? WIDE_BLOCK : 0;
        tables.firstSlots[i] = static_cast<uint8_t>(run + fromValues);
        tables.secondSlots[i] = static_cast<uint8_t>(WIDE_BLOCK / 2 + run + fromValues);
    }
    return tables;
}

constexpr WideTables WIDE_TABLES = makeWideTables();

PCX_WIDE_TARGET inline __m512i loadWide(const uint8_t* bytes)
{
    return _mm512_loadu_si512(bytes);
}

// Stores the slots whose bits are set in keep, drawn together, at out; no
// byte past them is written.
PCX_WIDE_TARGET inline uint8_t* storeKept(__m512i slots, uint64_t keep, uint8_t* out)
{
    const uint32_t count = static_cast<uint32_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, count), _mm512_maskz_compress_epi8(keep, slots));
    return out + count;
}

// Writes the runs ending at the set bits of ends in a block (its bytes in
// here), as writeRunsEnding does, all at once; one of 63 or more sends the
// block to writeRunsEnding.
PCX_WIDE_TARGET uint8_t* writeRunsWide(const uint8_t* block, __m512i here, uint64_t ends, uint64_t marked,
                                       const uint8_t** runStart, uint8_t* out)
{
    // Run i's length is its end less the end before it; before the first
    // run, the byte before *runStart, at most 62 bytes before the block.
    const int32_t firstBelow = static_cast<int32_t>(*runStart - block) - 1;
    const uint32_t runs = static_cast<uint32_t>(__builtin_popcountll(ends));
    const uint64_t ran = _bzhi_u64(~uint64_t{0}, runs);
    const __m512i endsAt = _mm512_maskz_compress_epi8(ends, loadWide(WIDE_TABLES.lanes));
    const __m512i endBelow = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>(firstBelow)),
                                                          ~uint64_t{1}, loadWide(WIDE_TABLES.below), endsAt);
    const __m512i counts = _mm512_sub_epi8(endsAt, endBelow);
    if (_mm512_mask_cmpge_epu8_mask(ran, counts, _mm512_set1_epi8(MAX_RUN)) != 0) {
        out = writeRunsEnding(block, static_cast<uint32_t>(ends), static_cast<uint32_t>(marked), runStart, out);
        return writeRunsEnding(block + WIDE_BLOCK / 2, static_cast<uint32_t>(ends >> 32),
                               static_cast<uint32_t>(marked >> 32), runStart, out);
    }
    const __m512i markers = _mm512_add_epi8(counts, _mm512_set1_epi8(static_cast<char>(PCX_RUN_MARKER)));
    const __m512i values = _mm512_maskz_compress_epi8(ends, here);
    // Run i's marker goes in slot 2i when it needs one, its value in slot 2i + 1.
    const uint64_t runMarked = _pext_u64(marked, ends);
    out = storeKept(_mm512_permutex2var_epi8(markers, loadWide(WIDE_TABLES.firstSlots), values),
                    _pdep_u64(runMarked, EVEN_BITS) | _pdep_u64(ran, ODD_BITS), out);
    if (runs > WIDE_BLOCK / 2)
        out = storeKept(_mm512_permutex2var_epi8(markers, loadWide(WIDE_TABLES.secondSlots), values),
                        _pdep_u64(runMarked >> 32, EVEN_BITS) | _pdep_u64(ran >> 32, ODD_BITS), out);
    *runStart = block + WIDE_BLOCK - __builtin_clzll(ends);
    return out;
}

// Codes block[0 .. 64) (block[64] is read too) and writes what its runs
// write, as packBlock does for 16 bytes. A long run going on into the block
// is written by itself before the others.
PCX_WIDE_TARGET uint8_t* packBlockWide(const uint8_t* block, bool readsBefore, const uint8_t** runStart,
                                       uint8_t* out)
{
    const __m512i here = loadWide(block);
    const uint64_t same = _mm512_cmpeq_epi8_mask(here, loadWide(block + 1));
    uint64_t ends = ~same;
    if (ends == 0)
        return out;
    // A run ending at a lane needs a marker when the byte before it is the
    // same (it is longer than one) or when its value is 0xC0 or more.
    const uint64_t sameBefore = readsBefore && block[-1] == block[0] ? 1 : 0;
    const uint64_t high = _mm512_cmpge_epu8_mask(here, _mm512_set1_epi8(static_cast<char>(PCX_RUN_MARKER)));
    const uint64_t marked = ends & ((same << 1 | sameBefore) | high);
    const uint32_t firstEnd = static_cast<uint32_t>(__builtin_ctzll(ends));
    const uint64_t firstCount = static_cast<uint64_t>(block + firstEnd + 1 - *runStart);
    if (firstCount >= MAX_RUN) {
        out = writeLongRun(out, block[firstEnd], static_cast<uint32_t>(firstCount));
        *runStart = block + firstEnd + 1;
        ends &= ends - 1;
        if (ends == 0)
            return out;
    }
    return writeRunsWide(block, here, ends, marked, runStart, out);
}

// Blocks of 64 bytes from the line's start while a byte follows them,
// passing over 64 at a time after a block where no run ends while they are
// all one run.
PCX_WIDE_TARGET LineCursor packWholeBlocksWide(const uint8_t* source, int32_t length, uint8_t* out)
{
    uint8_t* next = out;
    const uint8_t* runStart = source;
    int32_t at = 0;
    while (at + WIDE_BLOCK < length) {
        uint8_t* written = packBlockWide(source + at, at > 0, &runStart, next);
        at += WIDE_BLOCK;
        if (written == next)
            while (at + WINDOW < length && insideOneRun(source + at))
                at += WINDOW;
        next = written;
    }
    return LineCursor{at, runStart, next};
}

#endif

// Codes the line: its whole blocks, then a last block ending at the line's
// last byte but one, overlapping the one before, stored two lanes at a time
// as it may write only a few bytes; the last byte always ends a run.
int32_t packBlocks(const uint8_t* source, int32_t length, uint8_t* out, PcxPackWay way)
{
    static constexpr uint8_t FROM_LANE[2 * BLOCK] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                     0,    0,    0,    0,    0,    0,    0,    0,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    LineCursor cursor = {0, source, out};
#if PCX_PACK_SHUFFLES
    if (way == PCX_PACK_WIDE)
        cursor = packWholeBlocksWide(source, length, out);
    cursor = way == PCX_PACK_PAIRS ? packWholeBlocks(source, length, cursor)
                                   : packWholeBlocksShuffled(source, length, cursor);
#else
    (void)way;
    cursor = packWholeBlocks(source, length, cursor);
#endif
    const uint8_t* runStart = cursor.runStart;
    uint8_t* next = cursor.next;
    if (cursor.at < length - 1) {
        const int32_t last = length - BLOCK - 1;
        next = packBlock(source + last, load16(FROM_LANE + BLOCK - (cursor.at - last)), true, &runStart, next);
    }
    const uint8_t* end = source + length - 1;
    next = writeLongRun(next, *end, static_cast<uint32_t>(end + 1 - runStart));
    return static_cast<int32_t>(next - out);
}

#endif

}  // namespace

PcxPackWay pcxPackWayOfProcessor()
{
#if PCX_PACK_COMPRESSES
    if (pcxCpuCompresses())
        return PCX_PACK_WIDE;
#endif
#if PCX_PACK_SHUFFLES
    if (__builtin_cpu_supports("ssse3"))
        return PCX_PACK_SHUFFLED;
#endif
    return PCX_PACK_PAIRS;
}

int32_t pcxPackRowWith(const uint8_t* source, int32_t length, uint8_t* out, PcxPackWay way)
{
    if (length <= 0)
        return 0;
#if defined(__SSE2__)
    if (length > BLOCK)
        return packBlocks(source, length, out, way);
#else
    (void)way;
#endif
    return packBytes(source, length, out);
}

int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out)
{
    return pcxPackRowWith(source, length, out, pcxPackWayOfProcessor());
}
