// The run-length coder on arbitrary lines and streams, and plane merging on
// arbitrary plane lines, each checked against the plain model. Output
// buffers are exactly as large as the functions may write, so that the
// address sanitizer sees any write beyond them.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/harness_model.h"
#include "fuzz/harness_support.h"
#include "kernel/kernel_api.h"
#include "pcx/pcx_decode.h"
#include "pcx/pcx_encode.h"
#include "pcx/pcx_merge.h"

namespace fuzz {

namespace {

const char* const STREAM_FILE = "mem:fuzz-codec";
constexpr size_t MAX_LINE = 65536;

enum CodecMode { PACK_ROUND_TRIP, DECODE_STREAM, MERGE_PLANES, MODE_COUNT };

// A heap block of exactly size bytes (at least one, so that it exists).
std::unique_ptr<uint8_t[]> exactBlock(size_t size)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[size == 0 ? 1 : size]);
}

// Decodes `lines` lines of `length` bytes from the memory file through an
// input buffer of bufferSize bytes, against the model over the same bytes.
void decodeAndCompare(Checks& checks, const Bytes& stream, int32_t length, int32_t lines,
                      uint32_t bufferSize, const Bytes* eachLine)
{
    putFile(STREAM_FILE, stream.data(), stream.size());
    int32_t handle = kernelOpen(STREAM_FILE, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    auto input = exactBlock(bufferSize);
    PcxReadState state;
    pcxInitReadState(&state, input.get(), bufferSize);
    ModelDecoder model;
    model.data = stream.data();
    model.size = stream.size();
    std::vector<uint8_t> expected(static_cast<size_t>(length));
    for (int32_t i = 0; i < lines && !checks.failed(); ++i) {
        auto out = exactBlock(static_cast<size_t>(length));
        int32_t got = pcxReadLine(handle, out.get(), length, &state);
        int32_t wanted = model.line(expected.data(), length);
        checks.expect(got == wanted, "line " + std::to_string(i) + " decoded " +
                                         std::to_string(got) + " bytes, the model " +
                                         std::to_string(wanted));
        checks.expect(std::memcmp(out.get(), expected.data(), expected.size()) == 0,
                      "line " + std::to_string(i) + " differs from the model");
        if (eachLine != nullptr && i < 2)
            checks.expect(got == length && std::memcmp(out.get(), eachLine->data(),
                                                       eachLine->size()) == 0,
                          "a packed line does not decode back to itself");
    }
    kernelClose(handle);
    rkMemoryFileRemove(STREAM_FILE);
}

// Packs the line twice in a row; both decode back and the data then ends.
void packRoundTrip(Checks& checks, const uint8_t* data, size_t size, uint32_t bufferSize)
{
    size_t length = size < MAX_LINE ? size : MAX_LINE;
    if (length == 0)
        return;
    Bytes line(data, data + length);
    auto packed = exactBlock(2 * length);
    int32_t packedLength = pcxPackRow(line.data(), static_cast<int32_t>(length), packed.get());
    checks.expect(packedLength >= 1 && static_cast<size_t>(packedLength) <= 2 * length,
                  "packed length " + std::to_string(packedLength));
    if (checks.failed())
        return;
    Bytes stream(packed.get(), packed.get() + packedLength);
    stream.insert(stream.end(), packed.get(), packed.get() + packedLength);
    decodeAndCompare(checks, stream, static_cast<int32_t>(length), 3, bufferSize, &line);
}

void mergeAndCompare(Checks& checks, const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    constexpr int32_t PLANE_BITS[] = {1, 2, 8};
    int32_t planeCount = 2 + data[0] % 5;
    int32_t totalBits = planeCount * PLANE_BITS[data[1] % 3];
    int32_t length = 1 + data[2] % 64;
    if (planeCount == 2 && totalBits != 2)
        return;  // the load refuses such pages before merging
    Bytes planes(static_cast<size_t>(planeCount) * static_cast<size_t>(length), 0);
    std::memcpy(planes.data(), data + 3, size - 3 < planes.size() ? size - 3 : planes.size());
    int64_t mergedSize = pcxMergedRowSize(length, totalBits);
    checks.expect(mergedSize <= pcxConversionBufferSize(planeCount, length, totalBits),
                  "merged row larger than the conversion buffer");
    auto out = exactBlock(static_cast<size_t>(mergedSize));
    pcxMergePlanes(planes.data(), length, planeCount, totalBits, out.get());
    std::vector<uint8_t> expected = modelMerge(planes.data(), length, planeCount, totalBits);
    checks.expect(expected.size() == static_cast<size_t>(mergedSize) &&
                      std::memcmp(out.get(), expected.data(), expected.size()) == 0,
                  "merged row differs from the model for " + std::to_string(planeCount) +
                      " planes, total bits " + std::to_string(totalBits));
}

}  // namespace

Finding codecInput(const uint8_t* data, size_t size)
{
    Checks checks;
    if (size < 1)
        return {};
    rkReset();
    uint8_t selector = data[0];
    uint32_t bufferSize = 1u + (selector / MODE_COUNT) % 97u;
    switch (selector % MODE_COUNT) {
    case PACK_ROUND_TRIP:
        packRoundTrip(checks, data + 1, size - 1, bufferSize);
        break;
    case DECODE_STREAM:
        if (size >= 3) {
            int32_t length = 1 + (data[1] | (data[2] & 0x0F) << 8);
            int32_t lines = 1 + (data[2] >> 4);
            decodeAndCompare(checks, Bytes(data + 3, data + size), length, lines, bufferSize,
                             nullptr);
        }
        break;
    default:
        mergeAndCompare(checks, data + 1, size - 1);
        break;
    }
    expectReleased(checks, "codec");
    return checks.finding;
}

}  // namespace fuzz
