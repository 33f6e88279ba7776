// The packer's SSE2 way: blocks of 16 bytes stored two lanes at a time.
#include "pcx/x86/encode_sse2.h"

#if PCX_X86_SSE2

namespace {

using namespace pcx_pack;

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

}  // namespace

int32_t pcxPackBlocksSse2(const uint8_t* source, int32_t length, uint8_t* out)
{
    return finishLine(source, length, out, packWholeBlocks(source, length, LineCursor{0, source, out}));
}

#endif
