// The decoder's SSE2 way: the blocks way with each block scanned 16 bytes
// at a time.
#include "pcx/x86/decode_sse2.h"

#if PCX_X86_SSE2

namespace {

using namespace pcx_blocks;

BlockScan scanBlock(const uint8_t* in)
{
    return scanBlockSse2(in);
}

__attribute__((noinline)) void copyLaterPieces(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    copyPieces(out, in, count);
}

}  // namespace

int32_t pcxDecodeBlocksSse2(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    return decodeBlocksWith<scanBlock, copyLaterPieces>(out, index, length, state);
}

#endif
