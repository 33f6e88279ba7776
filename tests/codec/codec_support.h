// Helpers of the codec tests: byte strings, memory files opened through the
// kernel services, and decoding a stream line by line.
#ifndef PCXFILTER_TESTS_CODEC_SUPPORT_H
#define PCXFILTER_TESTS_CODEC_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_decode.h"

namespace codec {

using Bytes = fixture::Bytes;

Bytes repeated(uint8_t value, size_t count);
Bytes concat(const Bytes& a, const Bytes& b);

// A memory file holding bytes, opened read-only; closed by the destructor.
struct OpenFile {
    std::string name;
    int32_t handle = -1;
    explicit OpenFile(const Bytes& bytes, const std::string& tag = "codec");
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

struct DecodedLines {
    std::vector<Bytes> lines;     // each as long as asked
    std::vector<int32_t> counts;  // what pcxReadLine returned
    size_t bytesLeft = 0;         // stream bytes neither in the file nor the buffer consumed
    int64_t filePosition = 0;     // how far into the file the decoder read
};

// Decodes stream, as the image data of a page of dataBytes bytes coded as
// given, into lines of the given lengths through an input buffer of
// bufferSize bytes.
DecodedLines decodeStream(const Bytes& stream, const std::vector<int32_t>& lengths,
                          uint32_t bufferSize, PcxLineCoding coding = PCX_LINES_RUN_LENGTH,
                          uint64_t dataBytes = PCX_DATA_TO_FILE_END);

// Why a way that needs these instructions cannot run here: the build has no
// wide ways, its target has none for them, or this processor lacks them;
// empty when it can run.
std::string whyWayCannotRun(PcxInstructions needs);

// One way of a hot loop, as the tests that run each way list them.
template <typename Way>
struct WayCase {
    Way way;
    const char* name;  // the test name's suffix
    PcxInstructions needs;
};

// Tests run once for each way of a loop (INSTANTIATE_TEST_SUITE_P with the
// loop's table and WayName), each skipped, saying why, where its way
// cannot run.
template <typename Way>
class WayTest : public testing::TestWithParam<WayCase<Way>> {
protected:
    void SetUp() override
    {
        if (const std::string why = whyWayCannotRun(this->GetParam().needs); !why.empty())
            GTEST_SKIP() << why;
    }
};

template <typename Way>
std::string WayName(const testing::TestParamInfo<WayCase<Way>>& way)
{
    return way.param.name;
}

}  // namespace codec

#endif
