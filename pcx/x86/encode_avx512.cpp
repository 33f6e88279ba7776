// The packer's AVX-512 way (VBMI2): the line goes 64 bytes at a time first:
// the runs' ends are compressed into one list, their lengths are the
// differences of neighbours, and the bytes each writes are compressed once
// more and stored in at most two masked stores. The SSSE3 way finishes it.
#include "pcx/x86/encode_sse2.h"

#if PCX_X86_64
#include <immintrin.h>

namespace {

using namespace pcx_pack;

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

PCX_TARGET_AVX512_COMPRESS inline __m512i loadWide(const uint8_t* bytes)
{
    return _mm512_loadu_si512(bytes);
}

// Stores the slots whose bits are set in keep, drawn together, at out; no
// byte past them is written.
PCX_TARGET_AVX512_COMPRESS inline uint8_t* storeKept(__m512i slots, uint64_t keep, uint8_t* out)
{
    const uint32_t count = static_cast<uint32_t>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, count), _mm512_maskz_compress_epi8(keep, slots));
    return out + count;
}

// Writes the runs ending at the set bits of ends in a block (its bytes in
// here), as writeRunsEnding does, all at once; one of 63 or more sends the
// block to writeRunsEnding.
PCX_TARGET_AVX512_COMPRESS uint8_t* writeRunsWide(const uint8_t* block, __m512i here, uint64_t ends, uint64_t marked,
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
PCX_TARGET_AVX512_COMPRESS uint8_t* packBlockWide(const uint8_t* block, bool readsBefore, const uint8_t** runStart,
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
PCX_TARGET_AVX512_COMPRESS LineCursor packWholeBlocksWide(const uint8_t* source, int32_t length, uint8_t* out)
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

}  // namespace

int32_t pcxPackBlocksAvx512(const uint8_t* source, int32_t length, uint8_t* out)
{
    const LineCursor wide = packWholeBlocksWide(source, length, out);
    return finishLine(source, length, out, packWholeBlocksSsse3(source, length, wide));
}

#endif
