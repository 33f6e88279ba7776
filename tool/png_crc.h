// The CRC-32 that PNG chunks (and zlib) carry, computed fast: by folding
// with carry-less multiplication where an x86-64 processor has it, 64 bytes
// an instruction where it has it for AVX-512 registers, eight table lookups
// a step elsewhere. All give what zlib's crc32 gives.
#ifndef PCXTOOL_PNG_CRC_H
#define PCXTOOL_PNG_CRC_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PCXTOOL_CRC_CLMUL 1
#endif

namespace pcxtool {

namespace crcdetail {

// The reflected polynomial of CRC-32.
constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

struct Tables {
    uint32_t entry[8][256];
};

// Table k gives the register's change for a byte followed by k zero bytes.
constexpr Tables makeTables()
{
    Tables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ POLYNOMIAL : value >> 1;
        tables.entry[0][byte] = value;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t previous = tables.entry[k - 1][byte];
            tables.entry[k][byte] = (previous >> 8) ^ tables.entry[0][previous & 0xFF];
        }
    return tables;
}

inline constexpr Tables TABLES = makeTables();

// The register (the CRC before its final complement) after the bytes,
// eight at a time.
inline uint32_t registerByTables(uint32_t crc, const uint8_t* data, size_t size)
{
    const auto& t = TABLES.entry;
    for (; size >= 8; data += 8, size -= 8) {
        const uint32_t low = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                    uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^
              t[4][low >> 24] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; size > 0; ++data, --size)
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
    return crc;
}

#ifdef PCXTOOL_CRC_CLMUL

// Folding needs four blocks of 16 bytes to start from.
constexpr size_t FOLD_MINIMUM = 64;

// One block folded ahead over distance bytes and added to next: the
// constants are x to the powers that move the block's two halves there,
// modulo the polynomial, in the reflected order.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i block, __m128i constants,
                                                          __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The register after the bytes (at least FOLD_MINIMUM): four lanes of 16
// bytes fold 64 bytes ahead at a time, then into one lane, which holds 16
// bytes whose register from zero is that of everything folded so far; the
// tables finish it and the last bytes.
__attribute__((target("pclmul,sse2"))) inline uint32_t registerByFolding(uint32_t crc,
                                                                          const uint8_t* data,
                                                                          size_t size)
{
    const __m128i by64 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
    const __m128i by16 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
    auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i a = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = load(data + 16);
    __m128i c = load(data + 32);
    __m128i d = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        a = fold(a, by64, load(data));
        b = fold(b, by64, load(data + 16));
        c = fold(c, by64, load(data + 32));
        d = fold(d, by64, load(data + 48));
    }
    __m128i lane = fold(fold(fold(a, by16, b), by16, c), by16, d);
    for (; size >= 16; data += 16, size -= 16)
        lane = fold(lane, by16, load(data));
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), lane);
    return registerByTables(registerByTables(0, last, sizeof last), data, size);
}

inline bool foldingAvailable()
{
    static const bool available =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
    return available;
}

#define PCXTOOL_CRC_WIDE_TARGET "avx512f,vpclmulqdq,pclmul,sse2"

// Wide folding needs four blocks of 64 bytes to start from.
constexpr size_t WIDE_FOLD_MINIMUM = 256;

// Four 16-byte blocks at once, as fold does one.
__attribute__((target(PCXTOOL_CRC_WIDE_TARGET))) inline __m512i foldWide(__m512i block,
                                                                          __m512i constants,
                                                                          __m512i next)
{
    const __m512i low = _mm512_clmulepi64_epi128(block, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(block, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);
}

__attribute__((target(PCXTOOL_CRC_WIDE_TARGET))) inline __m512i loadWide(const uint8_t* at)
{
    return _mm512_loadu_si512(at);
}

// The register after the bytes (at least WIDE_FOLD_MINIMUM): four lanes of
// 64 bytes fold 256 bytes ahead at a time, then into one lane, whose four
// blocks of 16 fold onto its last; the tables finish as above.
__attribute__((target(PCXTOOL_CRC_WIDE_TARGET))) inline uint32_t registerByWideFolding(
    uint32_t crc, const uint8_t* data, size_t size)
{
    const __m512i by256 = _mm512_set_epi64(0x1322D1430, 0x11542778A, 0x1322D1430, 0x11542778A,
                                           0x1322D1430, 0x11542778A, 0x1322D1430, 0x11542778A);
    const __m512i by64 = _mm512_set_epi64(0x1C6E41596, 0x154442BD4, 0x1C6E41596, 0x154442BD4,
                                          0x1C6E41596, 0x154442BD4, 0x1C6E41596, 0x154442BD4);
    const __m128i by48 = _mm_set_epi64x(0x174359406, 0x03DB1ECDC);
    const __m128i by32 = _mm_set_epi64x(0x15A546366, 0x0F1DA05AA);
    const __m128i by16 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
    __m512i a = _mm512_xor_si512(loadWide(data), _mm512_maskz_set1_epi32(1, static_cast<int>(crc)));
    __m512i b = loadWide(data + 64);
    __m512i c = loadWide(data + 128);
    __m512i d = loadWide(data + 192);
    data += 256;
    size -= 256;
    for (; size >= 256; data += 256, size -= 256) {
        a = foldWide(a, by256, loadWide(data));
        b = foldWide(b, by256, loadWide(data + 64));
        c = foldWide(c, by256, loadWide(data + 128));
        d = foldWide(d, by256, loadWide(data + 192));
    }
    __m512i lane = foldWide(foldWide(foldWide(a, by64, b), by64, c), by64, d);
    for (; size >= 64; data += 64, size -= 64)
        lane = foldWide(lane, by64, loadWide(data));
    alignas(64) uint8_t blocks[64];
    _mm512_store_si512(blocks, lane);
    const auto* block = reinterpret_cast<const __m128i*>(blocks);
    __m128i last = fold(_mm_load_si128(block), by48,
                        fold(_mm_load_si128(block + 1), by32,
                             fold(_mm_load_si128(block + 2), by16, _mm_load_si128(block + 3))));
    for (; size >= 16; data += 16, size -= 16)
        last = fold(last, by16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), last);
    return registerByTables(registerByTables(0, bytes, sizeof bytes), data, size);
}

inline bool wideFoldingAvailable()
{
    static const bool available = foldingAvailable() &&
                                  __builtin_cpu_supports("avx512f") != 0 &&
                                  __builtin_cpu_supports("vpclmulqdq") != 0;
    return available;
}

#endif

}  // namespace crcdetail

// The CRC-32 of crc's bytes followed by size more (crc 0 to start), by
// tables alone.
inline uint32_t crc32ByTables(uint32_t crc, const uint8_t* data, size_t size)
{
    return ~crcdetail::registerByTables(~crc, data, size);
}

// The same, folding where the processor can.
inline uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
#ifdef PCXTOOL_CRC_CLMUL
    if (size >= crcdetail::WIDE_FOLD_MINIMUM && crcdetail::wideFoldingAvailable())
        return ~crcdetail::registerByWideFolding(~crc, data, size);
    if (size >= crcdetail::FOLD_MINIMUM && crcdetail::foldingAvailable())
        return ~crcdetail::registerByFolding(~crc, data, size);
#endif
    return crc32ByTables(crc, data, size);
}

}  // namespace pcxtool

#endif
