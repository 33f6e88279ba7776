// Decoding of a page's image data, one plane line per call. Run-length data
// is one stream that runs on across plane lines and rows, so a run may end in
// a later call; stored data (a header encoding of 0) is copied as it stands.
// Neither takes more of the file than the page's data holds.
//
// The codes are taken one byte at a time, as the format defines them, in
// pcxReadLine below. Where the input buffer and the line leave room, the
// page's way (chosen once, in pcxInitReadState) decodes whole blocks of 64
// input bytes first (pcx_decode_blocks.h, x86/decode_*.cpp); near the end of
// the line or of the buffer the bytes are taken one at a time again. Every
// way takes the same bytes, refills at the same points and leaves the same
// state.
#include "pcx/pcx_decode.h"

#include <cstring>

#include "filter/pcx_format.h"
#include "kernel/kernel_api.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_decode_blocks.h"

namespace {

bool isRunMarker(uint8_t byte)
{
    return (byte & PCX_RUN_MARKER) == PCX_RUN_MARKER;
}

// Refills the input buffer, asking for as many bytes as the last refill
// delivered, or for the rest of the page's data when less is left. A failed
// read counts as none; a kernel that answers more than was asked is held to
// the count asked, so no byte past the buffer or the page is taken.
void refill(int32_t handle, PcxReadState* state)
{
    uint32_t asked = state->fillCount;
    if (state->dataLeft < asked)
        asked = static_cast<uint32_t>(state->dataLeft);
    const int32_t delivered = kernelRead(handle, state->inputBuffer, asked);
    uint32_t count = delivered < 0 ? 0 : static_cast<uint32_t>(delivered);
    if (count > asked)
        count = asked;
    state->fillCount = count;
    state->dataLeft -= count;
}

// Takes the next byte of the stream; false once the data has ended.
bool fetchByte(int32_t handle, PcxReadState* state, uint8_t* byte)
{
    if (state->readPos < state->fillCount) {
        *byte = state->inputBuffer[state->readPos++];
        return true;
    }
    refill(handle, state);
    if (state->fillCount == 0)
        return false;
    *byte = state->inputBuffer[0];
    state->readPos = 1;
    return true;
}

// Writes up to the rest of the pending run at out[index ..); returns the new index.
int32_t writeRun(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    int32_t count = length - index;
    if (state->runCount < count)
        count = state->runCount;
    if (count <= 0)
        return index;
    std::memset(out + index, state->runByte, static_cast<size_t>(count));
    state->runCount -= count;
    return index + count;
}

// Whole blocks the page's way, where there is room for them; returns the
// new index, unchanged when the way decodes no blocks.
int32_t decodeBlocks(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    if (!pcx_blocks::blocksPossible(index, length, state))
        return index;
    switch (state->way) {
#if PCX_X86_64
    case PCX_DECODE_AVX512:
        return pcxDecodeBlocksAvx512(out, index, length, state);
    case PCX_DECODE_AVX2:
        return pcxDecodeBlocksAvx2(out, index, length, state);
#endif
#if PCX_X86_SSE2
    case PCX_DECODE_SSE2:
        return pcxDecodeBlocksSse2(out, index, length, state);
#endif
    case PCX_DECODE_BLOCKS:
        return pcxDecodeBlocksPortable(out, index, length, state);
    default:
        return index;
    }
}

// A stored line: the data's next length bytes as they stand, copied out of
// the input buffer with a refill whenever it runs dry.
int32_t readStoredLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state)
{
    int32_t index = 0;
    while (index < length) {
        if (state->readPos >= state->fillCount) {
            refill(handle, state);
            if (state->fillCount == 0)
                break;
            state->readPos = 0;
        }
        uint32_t count = state->fillCount - state->readPos;
        if (count > static_cast<uint32_t>(length - index))
            count = static_cast<uint32_t>(length - index);
        std::memcpy(out + index, state->inputBuffer + state->readPos, count);
        state->readPos += count;
        index += static_cast<int32_t>(count);
    }
    std::memset(out + index, 0, static_cast<size_t>(length - index));
    return index;
}

}  // namespace

void pcxInitReadState(PcxReadState* state, uint8_t* inputBuffer, uint32_t bufferSize,
                      PcxLineCoding coding, uint64_t dataBytes)
{
    state->inputBuffer = inputBuffer;
    state->fillCount = bufferSize;
    // One past the end of the buffer, so the first byte wanted refills; at the
    // largest size it saturates rather than wrap round to index 0.
    state->readPos = bufferSize == UINT32_MAX ? UINT32_MAX : bufferSize + 1;
    state->runByte = 0;
    state->runCount = 0;
    state->way = pcxDecodeWayOfProcessor();
    state->coding = coding;
    state->dataLeft = dataBytes;
}

PcxDecodeWay pcxDecodeWayOfProcessor()
{
    return static_cast<PcxDecodeWay>(pcxFastestWay(PCX_DECODE_NEEDS, PCX_DECODE_WAYS));
}

int32_t pcxReadLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state)
{
    if (length <= 0)
        return 0;
    if (state->coding == PCX_LINES_STORED)
        return readStoredLine(handle, out, length, state);
    int32_t index = writeRun(out, 0, length, state);
    while (index < length) {
        const uint32_t from = state->readPos;
        index = decodeBlocks(out, index, length, state);
        if (state->readPos != from)
            continue;
        // One code, as the format defines it.
        uint8_t byte = 0;
        if (!fetchByte(handle, state, &byte))
            break;
        if (!isRunMarker(byte)) {
            out[index++] = byte;
            state->runByte = 0;
            state->runCount = 0;
            continue;
        }
        if (!fetchByte(handle, state, &state->runByte)) {
            // The data ended between a marker and its value: the count is
            // dropped, so later lines find the end at once and stay zero.
            state->runCount = 0;
            break;
        }
        state->runCount = byte & PCX_RUN_COUNT_MASK;
        index = writeRun(out, index, length, state);
    }
    // The rest of a line the data did not reach is zero.
    std::memset(out + index, 0, static_cast<size_t>(length - index));
    return index;
}
