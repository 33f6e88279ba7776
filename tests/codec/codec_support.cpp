/*
 * Stores byte strings as memory files, opens them through the kernel calls and runs the line
 * decoder over them, collecting lines, counts and the position reached. Each decode owns its file
 * for one call: the constructor stores and then opens it, and the destructor closes the handle
 * before removing the file. The reason for a skipped way is looked for in the processor first,
 * then in the build.
 */
#include "codec_support.h"

#include <gtest/gtest.h>

#include "pcx/pcx_decode.h"

namespace codec {

namespace {
constexpr size_t LINE_CANARIES = 16;
}

Bytes repeated(uint8_t value, size_t count)
{
    return Bytes(count, value);
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

OpenFile::OpenFile(const Bytes& bytes, const std::string& tag) : name(fixture::memoryName(tag))
{
    fixture::putFile(name, bytes);
    handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    // ASSERT_NE cannot be used in a constructor, so after a failed open handle stays -1 and
    // decodeStream returns empty lists.
    EXPECT_NE(handle, -1) << name;
}

OpenFile::~OpenFile()
{
    if (handle != -1)
        kernelClose(handle);
    rkMemoryFileRemove(name.c_str());
}

DecodedLines decodeStream(const Bytes& stream, const std::vector<int32_t>& lengths,
                          uint32_t bufferSize, PcxLineCoding coding, uint64_t dataBytes)
{
    DecodedLines decoded;
    OpenFile file(stream);
    if (file.handle == -1)
        return decoded;
    // At least one byte, as data() of an empty vector may be null; the decoder is still told size
    // 0.
    Bytes input(bufferSize == 0 ? 1 : bufferSize);
    PcxReadState state;
    pcxInitReadState(&state, input.data(), bufferSize, coding, dataBytes);
    for (int32_t length : lengths) {
        // Canaries behind the line show any write past its end.
        const size_t size = static_cast<size_t>(length > 0 ? length : 0);
        Bytes line(size + LINE_CANARIES, 0xEE);
        decoded.counts.push_back(pcxReadLine(file.handle, line.data(), length, &state));
        for (size_t i = size; i < line.size(); ++i)
            EXPECT_EQ(line[i], 0xEE) << "byte " << i << " written past a line of " << length;
        line.resize(size);
        decoded.lines.push_back(line);
    }
    const int32_t position = kernelSeek(file.handle, 0, KERNEL_SEEK_CURRENT);
    decoded.filePosition = position;
    // A fresh state has readPos one past fillCount, where a plain subtraction would wrap.
    const size_t unread = state.readPos < state.fillCount ? state.fillCount - state.readPos : 0;
    decoded.bytesLeft = stream.size() - static_cast<size_t>(position) + unread;
    return decoded;
}

std::string whyWayCannotRun(PcxInstructions needs)
{
    if (pcxCpuRuns(needs))
        return "";
    if (!pcxBuildHasWideWays())
        return "this build has no wide ways (PCXFILTER_WIDE_WAYS=OFF)";
    const std::string name = pcxInstructionsName(needs);
    if (!pcxBuildHas(needs))
        return "needs " + name + ", for which this build has no way (" +
               (needs == PCX_SSE2 ? "its target lacks SSE2" : "x86-64 builds only") + ")";
    return "needs " + name + ", which this processor lacks";
}

}  // namespace codec
