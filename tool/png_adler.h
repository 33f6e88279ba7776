// The Adler-32 that ends a zlib stream, computed fast: 32 bytes a step with
// AVX2 where an x86-64 processor has it, bytes one by one elsewhere. Both
// give what zlib's adler32 gives.
#ifndef PCXTOOL_PNG_ADLER_H
#define PCXTOOL_PNG_ADLER_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PCXTOOL_ADLER_AVX2 1
#endif

namespace pcxtool {

namespace adlerdetail {

constexpr uint32_t BASE = 65521;
// The most bytes after which both sums, started below BASE, still fit in
// 32 bits: 255 n (n + 1) / 2 + (n + 1) (BASE - 1) < 2^32.
constexpr size_t MOST_UNREDUCED = 5552;

inline uint32_t adlerByBytes(uint32_t adler, const uint8_t* data, size_t size)
{
    uint32_t low = adler & 0xFFFF;
    uint32_t high = adler >> 16;
    while (size > 0) {
        const size_t n = size < MOST_UNREDUCED ? size : MOST_UNREDUCED;
        for (size_t i = 0; i < n; ++i) {
            low += data[i];
            high += low;
        }
        low %= BASE;
        high %= BASE;
        data += n;
        size -= n;
    }
    return high << 16 | low;
}

#ifdef PCXTOOL_ADLER_AVX2

constexpr size_t BLOCK = 32;
// Blocks between reductions: the lanes' sums stay far below 2^32 (the
// largest, of the block sums before each block, below 255 * 32 * k^2 / 2
// over all eight lanes together).
constexpr size_t BLOCKS_PER_STEP = 512;

__attribute__((target("avx2"))) inline uint64_t laneTotal(__m256i lanes)
{
    alignas(32) uint32_t values[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), lanes);
    uint64_t total = 0;
    for (uint32_t value : values)
        total += value;
    return total;
}

// Over k blocks of 32 bytes b[t][i] from (low, high): low gains every byte;
// high gains 32 k low and each byte times the bytes from it to the end,
// 32 (k - t - 1) + (32 - i): the first part is 32 times the sum, over the
// blocks, of the bytes of the blocks before each, the second part a
// multiply-add of each block with the weights 32 down to 1.
__attribute__((target("avx2"))) inline uint32_t adlerByBlocks(uint32_t adler, const uint8_t* data,
                                                               size_t blocks)
{
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                                             19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                             5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t low = adler & 0xFFFF;
    uint64_t high = adler >> 16;
    while (blocks > 0) {
        const size_t k = blocks < BLOCKS_PER_STEP ? blocks : BLOCKS_PER_STEP;
        __m256i sums = zero;        // of the bytes so far
        __m256i sumsBefore = zero;  // of sums, before each block
        __m256i weighted = zero;
        for (size_t t = 0; t < k; ++t) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + BLOCK * t));
            sumsBefore = _mm256_add_epi32(sumsBefore, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        high += BLOCK * k * low + BLOCK * laneTotal(sumsBefore) + laneTotal(weighted);
        low += laneTotal(sums);
        low %= BASE;
        high %= BASE;
        data += BLOCK * k;
        blocks -= k;
    }
    return static_cast<uint32_t>(high << 16 | low);
}

inline bool avx2Available()
{
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

#endif

}  // namespace adlerdetail

// The Adler-32 of adler's bytes followed by size more (adler 1 to start),
// byte by byte.
inline uint32_t adler32ByBytes(uint32_t adler, const uint8_t* data, size_t size)
{
    return adlerdetail::adlerByBytes(adler, data, size);
}

// The same, 32 bytes a step where the processor can.
inline uint32_t adler32Update(uint32_t adler, const uint8_t* data, size_t size)
{
#ifdef PCXTOOL_ADLER_AVX2
    if (size >= adlerdetail::BLOCK && adlerdetail::avx2Available()) {
        const size_t blocks = size / adlerdetail::BLOCK;
        adler = adlerdetail::adlerByBlocks(adler, data, blocks);
        data += blocks * adlerdetail::BLOCK;
        size -= blocks * adlerdetail::BLOCK;
    }
#endif
    return adlerdetail::adlerByBytes(adler, data, size);
}

}  // namespace pcxtool

#endif
