// The row packer against the packing rule written out byte by byte in the
// test, for random and adversarial lines of every length, with the output
// area fenced so that no byte past the packed line is written.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codec_support.h"
#include "pcx/pcx_encode.h"

namespace {

using codec::Bytes;

// A single byte below 0xC0 is written as itself. A higher one would be taken for a marker, so it
// needs a count even when alone: 0xC5 becomes 0xC1 0xC5. The count must not exceed 63, the most
// that six bits hold.
void referenceWriteRun(Bytes& out, uint8_t value, int32_t count)
{
    if (count > 1 || value >= 0xC0)
        out.push_back(static_cast<uint8_t>(0xC0 + count));
    out.push_back(value);
}

// Gathers equal bytes into runs and writes each run when its value changes or its count reaches
// 63.
Bytes referencePack(const uint8_t* source, int32_t length)
{
    Bytes out;
    if (length <= 0)
        return out;
    uint8_t value = source[0];
    int32_t count = 1;
    for (int32_t i = 1; i < length; ++i) {
        if (source[i] == value) {
            // A full piece is written at once and the value is kept with a count of 0, so the same
            // byte may go on: 64 bytes of 0x41 become 0xFF 0x41 and then a lone 0x41.
            if (++count == 63) {
                referenceWriteRun(out, value, count);
                count = 0;
            }
            continue;
        }
        // The count is 0 when the run was an exact multiple of 63, as its last piece is already
        // written; without this test an empty run would follow.
        if (count > 0)
            referenceWriteRun(out, value, count);
        value = source[i];
        count = 1;
    }
    // The same case at the end of the line: 126 equal bytes have been written as two pieces and
    // nothing is left.
    if (count > 0)
        referenceWriteRun(out, value, count);
    return out;
}

enum class LineKind { Uniform, HighBytes, FewValues, RunsOfAllLengths, PhotoLike, Alternating, Constant };
constexpr LineKind LINE_KINDS[] = {LineKind::Uniform,     LineKind::HighBytes,   LineKind::FewValues,
                                   LineKind::RunsOfAllLengths, LineKind::PhotoLike, LineKind::Alternating,
                                   LineKind::Constant};

// Builds a line of exactly length bytes from the kind and seed alone, so the seed in the trace is
// enough to repeat it.
Bytes makeLine(LineKind kind, size_t length, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes line;
    while (line.size() < length) {
        switch (kind) {
        case LineKind::Uniform:
            line.push_back(static_cast<uint8_t>(random()));
            break;
        case LineKind::HighBytes:
            // All values need a marker, so any run of one takes two bytes.
            line.push_back(static_cast<uint8_t>(0xC0 + random() % 64));
            break;
        case LineKind::FewValues:
            // Values from 0xBE to 0xC1, on both sides of the border where a single byte starts to
            // need a marker.
            line.push_back(static_cast<uint8_t>(0xBE + random() % 4));
            break;
        case LineKind::RunsOfAllLengths: {
            // 61 to 65 and 125 to 128 are where the pieces of 63 split.
            static constexpr size_t RUNS[] = {1, 2, 3, 61, 62, 63, 64, 65, 125, 126, 127, 128, 200};
            const size_t run = RUNS[random() % (sizeof RUNS / sizeof RUNS[0])];
            line.insert(line.end(), run, static_cast<uint8_t>(random() % 2 ? 0xC0 + random() % 64 : random() % 0xC0));
            break;
        }
        case LineKind::PhotoLike: {
            const uint8_t value = static_cast<uint8_t>(random());
            // Seven times in eight a single byte, otherwise a run of 1 to 4.
            line.insert(line.end(), 1 + (random() % 8 == 0 ? random() % 4 : 0), value);
            break;
        }
        case LineKind::Alternating:
            // No two neighbours are equal and both values need a marker, so the packed line is
            // exactly twice the source, the largest possible.
            line.push_back(line.size() % 2 ? 0xC0 : 0xFF);
            break;
        case LineKind::Constant:
            // One run over the whole line, of a low or a high value depending on the seed.
            line.push_back(seed % 2 ? 0x41 : 0xFF);
            break;
        }
    }
    // Runs are inserted whole and may overshoot, so the last one is cut here.
    line.resize(length);
    return line;
}

// Room beyond twice the line length, the most a packed line can take.
constexpr size_t FENCE = 32;

// Every way of packing, each a test of its own, skipped where it cannot run.
constexpr codec::WayCase<PcxPackWay> PACK_WAYS[] = {
    {PCX_PACK_BYTES, "Bytes", PCX_PACK_NEEDS[PCX_PACK_BYTES]},
    {PCX_PACK_SSE2, "Sse2", PCX_PACK_NEEDS[PCX_PACK_SSE2]},
    {PCX_PACK_SSSE3, "Ssse3", PCX_PACK_NEEDS[PCX_PACK_SSSE3]},
    {PCX_PACK_AVX512, "Avx512", PCX_PACK_NEEDS[PCX_PACK_AVX512]},
};
// A new way without a row in the table stops the build here.
static_assert(sizeof PACK_WAYS / sizeof PACK_WAYS[0] == PCX_PACK_WAYS, "every way is tested");

using PerfPack = codec::WayTest<PcxPackWay>;

// Packs one line both ways and compares length, bytes and fence. The fatal assertions leave only
// this function, so callers check HasFatalFailure.
void expectSamePacking(PcxPackWay way, const Bytes& line, int32_t length)
{
    const Bytes expected = referencePack(line.data(), length);
    // Two output bytes per source byte is the worst case, reached when every run has length one
    // and a value of 0xC0 or more.
    Bytes out(2 * static_cast<size_t>(length) + FENCE, 0xA5);
    const int32_t packed = pcxPackRowWith(line.data(), length, out.data(), way);
    ASSERT_EQ(packed, static_cast<int32_t>(expected.size())) << "length " << length;
    ASSERT_EQ(Bytes(out.begin(), out.begin() + packed), expected) << "length " << length;
    // Starts at the packed length, not at the worst case, so scratch bytes left between the two
    // count as a failure as well.
    for (size_t i = static_cast<size_t>(packed); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "byte " << i << " written past the packed length " << packed;
}

TEST_P(PerfPack, MatchesThePackingRuleForEveryLength)
{
    uint32_t seed = 1;
    for (LineKind kind : LINE_KINDS) {
        for (int32_t length = 1; length <= 300; ++length) {
            const Bytes line = makeLine(kind, static_cast<size_t>(length), ++seed);
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", seed " << seed);
            expectSamePacking(GetParam().way, line, length);
            if (HasFatalFailure())
                return;
        }
        for (int32_t length : {511, 512, 513, 1000, 4095, 4096, 8000, 32767}) {
            const Bytes line = makeLine(kind, static_cast<size_t>(length), ++seed);
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", seed " << seed);
            expectSamePacking(GetParam().way, line, length);
            if (HasFatalFailure())
                return;
        }
    }
}

// A line of pieces of every kind one after another: short runs, bytes of
// 0xC0 and more, runs about the pieces of 63, long runs.
Bytes makeMixedLine(std::mt19937& random, size_t length)
{
    // The length 1 is listed three times to make it more likely; most of the others lie on or next
    // to multiples of 63 and 64.
    static constexpr size_t RUNS[] = {1, 1, 1, 2, 3, 4, 62, 63, 64, 126, 127, 128, 190, 300};
    Bytes line;
    // Lives outside the loop so that a later piece can carry on the run of an earlier one.
    uint8_t value = 0;
    while (line.size() < length) {
        switch (random() % 4) {
        case 0:  // a photo-like stretch: short runs, a quarter of them 0xC0 or more
            for (uint32_t n = 1 + static_cast<uint32_t>(random() % 40); n > 0; --n) {
                value = static_cast<uint8_t>(random());
                line.insert(line.end(), 1 + (random() % 8 == 0 ? random() % 4 : 0), value);
            }
            break;
        case 1:  // one run of a length where the pieces split, of a high or low byte
            value = static_cast<uint8_t>(random() % 2 ? 0xC0 + random() % 64 : random() % 0xC0);
            line.insert(line.end(), RUNS[random() % (sizeof RUNS / sizeof RUNS[0])], value);
            break;
        case 2:  // two values only, so that runs of one often follow runs of the other
            for (uint32_t n = 1 + static_cast<uint32_t>(random() % 40); n > 0; --n)
                line.push_back(static_cast<uint8_t>(0xBF + random() % 2));
            break;
        default:  // the run going on goes on
            // Extends the last run of cases 0 and 1, giving lengths that are not in the table.
            // Case 2 does not set value, so after it an older value comes back.
            line.insert(line.end(), 1 + random() % 70, value);
            break;
        }
    }
    line.resize(length);
    return line;
}

TEST_P(PerfPack, MatchesThePackingRuleForManyMixedLines)
{
    // The fixed seed makes the same lines every time, so the line number in the trace identifies a
    // failing one.
    std::mt19937 random(4242);
    for (int32_t i = 0; i < 300000; ++i) {
        // Every sixteenth line may be up to 2000 bytes long and the others up to 200, which keeps
        // 300000 lines affordable.
        const int32_t length = 1 + static_cast<int32_t>(random() % (i % 16 == 0 ? 2000 : 200));
        const Bytes line = makeMixedLine(random, static_cast<size_t>(length));
        SCOPED_TRACE(testing::Message() << "line " << i);
        expectSamePacking(GetParam().way, line, length);
        if (HasFatalFailure())
            return;
    }
}

// The packer may not let bytes behind the line affect its result, even where they are readable.
TEST_P(PerfPack, BytesPastTheLengthChangeNothing)
{
    uint32_t seed = 700;
    for (LineKind kind : LINE_KINDS)
        for (int32_t length : {1, 2, 63, 64, 65, 66, 127, 128, 129, 200, 1000}) {
            // The line is made 100 bytes longer than the length passed, so there is real data
            // behind it to change.
            Bytes line = makeLine(kind, static_cast<size_t>(length) + 100, ++seed);
            // Taken before the tail is overwritten; the reference stops at length, so one result
            // serves all three tails.
            const Bytes first = referencePack(line.data(), length);
            for (uint8_t tail : {uint8_t{0x00}, uint8_t{0xC0}, uint8_t{0xFF}}) {
                for (size_t i = static_cast<size_t>(length); i < line.size(); ++i)
                    line[i] = tail;
                line[static_cast<size_t>(length)] = line[static_cast<size_t>(length) - 1];  // would extend the last run
                Bytes out(2 * static_cast<size_t>(length) + FENCE);
                const int32_t packed = pcxPackRowWith(line.data(), length, out.data(), GetParam().way);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + packed), first) << "length " << length;
            }
        }
}

#if defined(__linux__)
// Places the source right before one guard page and the output room of twice its length right
// before another, so a single byte too far on either side faults.
TEST_P(PerfPack, ReadsNothingPastTheLineNorWritesPastTwiceItsLength)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint32_t seed = 900;
    for (LineKind kind : LINE_KINDS)
        for (int32_t length : {1, 2, 17, 64, 65, 129, 310, 4000}) {
            const size_t size = static_cast<size_t>(length);
            // Sized for the output, the larger of the two, and used for both halves: 4000 bytes
            // with pages of 4096 give 2 + 1 = 3 pages each.
            const size_t pages = (2 * size + page - 1) / page + 1;
            void* mapped = mmap(nullptr, 2 * pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(mapped, MAP_FAILED);
            uint8_t* base = static_cast<uint8_t*>(mapped);
            // Source and output each end right before a page that faults on any access.
            mprotect(base + (pages - 1) * page, page, PROT_NONE);
            mprotect(base + (2 * pages - 1) * page, page, PROT_NONE);
            uint8_t* source = base + (pages - 1) * page - size;
            // Exactly twice the source length remains before the guard page, with no spare room.
            uint8_t* out = base + (2 * pages - 1) * page - 2 * size;
            const Bytes line = makeLine(kind, size, ++seed);
            std::copy(line.begin(), line.end(), source);
            const int32_t packed = pcxPackRowWith(source, length, out, GetParam().way);
            // A non-fatal check, so the mapping is released even when the packed bytes differ. It
            // compares against line, the copy outside the mapping.
            EXPECT_EQ(Bytes(out, out + packed), referencePack(line.data(), length)) << "length " << length;
            munmap(mapped, 2 * pages * page);
        }
}
#endif

INSTANTIATE_TEST_SUITE_P(Ways, PerfPack, testing::ValuesIn(PACK_WAYS), codec::WayName<PcxPackWay>);

}  // namespace
