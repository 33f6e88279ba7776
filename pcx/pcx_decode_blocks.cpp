// The decoder's portable blocks way: a block's high bytes found eight at a
// time in 64-bit words, the codes copied and filled in 16-byte pieces.
#include "pcx/pcx_decode_blocks.h"

namespace {

using namespace pcx_blocks;

BlockScan scanWords(const uint8_t* in)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < BLOCK; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, in + i, 8);
        // Bit 7 of each byte where bits 7 and 6 are set, gathered into 8 bits.
        const uint64_t both = word & (word << 1) & 0x8080808080808080u;
        mask |= ((both >> 7) * 0x0102040810204080u >> 56) << i;
    }
    return {mask, static_cast<uint32_t>(__builtin_popcountll(mask)) * PCX_RUN_COUNT_MASK + BLOCK};
}

__attribute__((noinline)) void copyLaterPieces(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    copyPieces(out, in, count);
}

}  // namespace

int32_t pcxDecodeBlocksPortable(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    return decodeBlocksWith<scanWords, copyLaterPieces>(out, index, length, state);
}
