// The CRC-32 that PNG chunks (and zlib) carry, computed fast: by folding
// with carry-less multiplication where an x86-64 processor has it, eight
// table lookups a step elsewhere. Both give what zlib's crc32 gives.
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
    if (size >= crcdetail::FOLD_MINIMUM && crcdetail::foldingAvailable())
        return ~crcdetail::registerByFolding(~crc, data, size);
#endif
    return crc32ByTables(crc, data, size);
}

}  // namespace pcxtool

#endif
