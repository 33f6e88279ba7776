// Run-length decoding of a page's image data, one plane line per call. The
// stream runs on across plane lines and rows, so a run may end in a later call.
#include "pcx/pcx_decode.h"

#include <cstring>

#include "kernel/kernel_api.h"

namespace {

constexpr uint8_t RUN_MARKER_BITS = 0xC0;
constexpr uint8_t RUN_COUNT_BITS = 0x3F;

bool isRunMarker(uint8_t byte)
{
    return (byte & RUN_MARKER_BITS) == RUN_MARKER_BITS;
}

// Refills the input buffer, asking for as many bytes as the last refill
// delivered. A failed read counts as none; a kernel that answers more than
// was asked is held to the count asked, so no byte past the buffer is taken.
void refill(int32_t handle, PcxReadState* state)
{
    const uint32_t asked = state->fillCount;
    const int32_t delivered = kernelRead(handle, state->inputBuffer, asked);
    uint32_t count = delivered < 0 ? 0 : static_cast<uint32_t>(delivered);
    if (count > asked)
        count = asked;
    state->fillCount = count;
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

}  // namespace

void pcxInitReadState(PcxReadState* state, uint8_t* inputBuffer, uint32_t bufferSize)
{
    state->inputBuffer = inputBuffer;
    state->fillCount = bufferSize;
    // One past the end of the buffer, so the first byte wanted refills; at the
    // largest size it saturates rather than wrap round to index 0.
    state->readPos = bufferSize == UINT32_MAX ? UINT32_MAX : bufferSize + 1;
    state->runByte = 0;
    state->runCount = 0;
}

int32_t pcxReadLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state)
{
    if (length <= 0)
        return 0;
    std::memset(out, 0, static_cast<size_t>(length));
    int32_t index = writeRun(out, 0, length, state);
    while (index < length) {
        uint8_t byte = 0;
        if (!fetchByte(handle, state, &byte))
            return index;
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
            return index;
        }
        state->runCount = byte & RUN_COUNT_BITS;
        index = writeRun(out, index, length, state);
    }
    return index;
}
