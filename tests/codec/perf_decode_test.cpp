// The line decoder against a plain byte-at-a-time decoder written out in the
// test: the same lines, counts and state after every call, and the same reads
// asked of the kernel, for random and adversarial streams, every kind of
// line length and input buffer size, and reads that fail or come back short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codec_support.h"
#include "pcx/pcx_decode.h"

namespace {

using codec::Bytes;

// ---- The reference: each step of the decoder, one byte at a time.

struct ReferenceState {
    // Sized to at least one byte, so data() points at real storage even for a buffer size of 0.
    Bytes buffer;
    // Holds both the end of the valid bytes and the size of the next read, so it shrinks for good
    // after a short read: a buffer of 80 that receives 30 bytes asks for 30 from then on.
    uint32_t fillCount;
    // Index of the next unread byte; once it is not below fillCount, the next fetch goes to the
    // kernel.
    uint32_t readPos;
    // Value of the current run, kept between calls and compared as part of the state, so it must
    // match even when no run is left over.
    uint8_t runByte;
    // Copies of runByte still owed to the next line, between 0 and 63.
    int32_t runCount;
};

// Marks the buffer as empty by putting readPos beyond fillCount, while fillCount already holds the
// full size that the first read must ask for.
ReferenceState referenceInit(uint32_t bufferSize)
{
    ReferenceState state{Bytes(std::max<uint32_t>(bufferSize, 1)), bufferSize, 0, 0, 0};
    // The increment is held at the top of the range, because UINT32_MAX + 1 would wrap to 0 and
    // make an unfilled buffer look full.
    state.readPos = bufferSize == UINT32_MAX ? UINT32_MAX : bufferSize + 1;
    return state;
}

// Serves one byte from the buffer and refills it only when it has run out. It returns false on end
// of data or a failed read and leaves byte as it was, so the caller's value survives.
bool referenceFetch(int32_t handle, ReferenceState& state, uint8_t& byte)
{
    if (state.readPos < state.fillCount) {
        byte = state.buffer[state.readPos++];
        return true;
    }
    const uint32_t asked = state.fillCount;
    const int32_t delivered = kernelRead(handle, state.buffer.data(), asked);
    // A negative result counts as no data, and a result larger than the request is cut to it. With
    // fillCount at 0, every later fetch still calls the kernel, asking for 0 bytes, and those
    // calls are part of the compared read log.
    state.fillCount = delivered < 0 ? 0 : std::min(static_cast<uint32_t>(delivered), asked);
    if (state.fillCount == 0)
        return false;
    byte = state.buffer[0];
    // Byte 0 has just been handed out, so reading goes on from index 1.
    state.readPos = 1;
    return true;
}

// Writes what is left of an earlier run first, then decodes codes until the line is full or the
// data ends. The result is the number of bytes decoded, which is below length only when the data
// ran out.
int32_t referenceReadLine(int32_t handle, uint8_t* out, int32_t length, ReferenceState& state)
{
    // Returns before the state is touched, so a zero or negative length neither reads nor uses up
    // a pending run.
    if (length <= 0)
        return 0;
    // Clears the whole line first, so the part after an early end of data reads as zeros and not
    // as old contents.
    std::memset(out, 0, static_cast<size_t>(length));
    int32_t index = 0;
    for (; state.runCount != 0; --state.runCount) {
        // Testing for a full line before writing keeps the rest of the run for the next call: with
        // 10 copies owed and a length of 4, four are written and runCount stays at 6.
        if (index == length)
            return index;
        out[index++] = state.runByte;
    }
    while (index < length) {
        uint8_t byte = 0;
        if (!referenceFetch(handle, state, byte))
            return index;
        // A byte is a run marker only when both top bits are set, so 0xBF is a literal and 0xC0 is
        // a marker with a count of 0.
        if ((byte & 0xC0) != 0xC0) {
            out[index++] = byte;
            // A literal also clears the run value. The states are compared after every call, so a
            // decoder that left the old value here would fail the test.
            state.runByte = 0;
            state.runCount = 0;
            continue;
        }
        // The value goes straight into the state. If the fetch fails, runByte keeps what it held
        // before, and that too is compared.
        if (!referenceFetch(handle, state, state.runByte)) {
            state.runCount = 0;  // a marker without its value: the count is dropped
            return index;
        }
        // The low six bits give the count. For 0xC0 the loop body never runs: the value byte has
        // been consumed and is held in runByte, but nothing is written.
        for (state.runCount = byte & 0x3F; state.runCount != 0; --state.runCount) {
            // The line is full in mid-run, so the remainder stays in runCount: 0xC5 with two
            // places left writes 2 bytes and carries 3 over.
            if (index == length)
                return index;
            out[index++] = state.runByte;
        }
    }
    return index;
}

// ---- Streams.

enum class StreamKind { Uniform, PhotoLike, AllMarkers, LongRuns, ZeroCounts, FaxLike };
constexpr StreamKind STREAM_KINDS[] = {StreamKind::Uniform,  StreamKind::PhotoLike,  StreamKind::AllMarkers,
                                       StreamKind::LongRuns, StreamKind::ZeroCounts, StreamKind::FaxLike};

// Builds a stream of exactly size bytes that depends only on kind, size and seed, so a failure can
// be repeated from the values in the trace.
Bytes makeStream(StreamKind kind, size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    // The cast to a byte limits n to 256 at most.
    auto below = [&](uint32_t n) { return static_cast<uint8_t>(random() % n); };
    Bytes stream;
    while (stream.size() < size) {
        // Drawn on every round, even for the kinds that ignore it, so changing this draw changes
        // the streams of all kinds.
        const uint32_t pick = static_cast<uint32_t>(random() % 100);
        switch (kind) {
        case StreamKind::Uniform:
            stream.push_back(below(256));
            break;
        case StreamKind::PhotoLike:
            if (pick < 60) {
                stream.push_back(below(0xC0));
            } else if (pick < 85) {
                // A marker-valued byte cannot stand alone as a literal, so it appears as a run of
                // one: 0xC1 followed by the byte.
                stream.push_back(0xC1);
                stream.push_back(static_cast<uint8_t>(0xC0 + below(64)));
            } else {
                // Short runs of 2 to 5 copies with any value.
                stream.push_back(static_cast<uint8_t>(0xC2 + below(4)));
                stream.push_back(below(256));
            }
            break;
        case StreamKind::AllMarkers:
            // Every byte looks like a marker, so only its position tells a count from a value, and
            // a decoder that loses its place by one byte gives different output.
            stream.push_back(static_cast<uint8_t>(0xC0 + below(64)));
            break;
        case StreamKind::LongRuns:
            if (pick < 90) {
                // Counts from 40 to 63, so a few input bytes fill many output bytes and runs often
                // cross line ends.
                stream.push_back(static_cast<uint8_t>(0xE8 + below(24)));
                stream.push_back(below(256));
            } else {
                stream.push_back(below(0xC0));
            }
            break;
        case StreamKind::ZeroCounts:
            if (pick < 40) {
                // A count of 0 uses up two input bytes and writes nothing, so a line may need far
                // more input than its length suggests.
                stream.push_back(0xC0);
                stream.push_back(below(256));
            } else {
                stream.push_back(below(0xC0));
            }
            break;
        case StreamKind::FaxLike:
            if (pick < 30) {
                stream.push_back(static_cast<uint8_t>(0xC1 + below(63)));
                stream.push_back(0xFF);
            } else if (pick < 80) {
                // Literals from 0x80 to 0xBF, which have the top bit set but are not markers;
                // testing the top bit alone would misread them.
                stream.push_back(static_cast<uint8_t>(0x80 + below(0x40)));
            } else {
                stream.push_back(0xC1);
                stream.push_back(static_cast<uint8_t>(0xC0 + below(64)));
            }
            break;
        }
    }
    stream.resize(size);  // may cut a marker from its value
    return stream;
}

// Line lengths asked one call after another: one length for every call, or a
// mix that includes 0 and negative lengths.
std::vector<int32_t> lengthPlan(int32_t length, size_t calls, uint32_t seed)
{
    std::vector<int32_t> lengths(calls, length);
    // Length 0 stands for the mixed plan: one call in twenty asks for 0, one in twenty for -3, and
    // the others for 1 to 300 bytes.
    if (length == 0) {
        std::mt19937 random(seed);
        for (int32_t& each : lengths) {
            const uint32_t pick = static_cast<uint32_t>(random() % 20);
            each = pick == 0 ? 0 : pick == 1 ? -3 : static_cast<int32_t>(random() % 300) + 1;
        }
    }
    return lengths;
}

// A read fault to plant in both runs alike. When planned is false, nth and kind are ignored.
struct Fault {
    bool planned;
    uint32_t nth;
    RkFaultKind kind;
};

// What one run of a decoder gave: every line (with its canaries), count and
// state, and the reads it asked of the kernel.
struct Outcome {
    std::vector<Bytes> lines;
    std::vector<int32_t> counts;
    // One entry per call, in the order fillCount, readPos, runByte, runCount. The 64-bit type
    // holds the unsigned and the signed fields without loss.
    std::vector<std::vector<int64_t>> states;
    // Pairs of the byte count asked for and the result, in call order.
    std::vector<std::pair<int64_t, int64_t>> reads;
};

// Bytes fenced off on both sides of each line; they are compared along with it, so a write just
// before or after the line shows up.
constexpr size_t CANARIES = 24;

// Runs one decoder over the whole plan and records all it did. Both decoders go through here with
// the same file and fault, so their outcomes can be compared field by field.
template <typename Decode>
Outcome runDecoder(const codec::OpenFile& file, const std::vector<int32_t>& lengths, const Fault& fault,
                   Decode decode)
{
    Outcome outcome;
    // Both runs share one handle, so each must go back to the start; this comes before logging is
    // switched on.
    kernelSeek(file.handle, 0, KERNEL_SEEK_START);
    rkReset();
    if (fault.planned)
        rkFaultPlan(RK_CALL_READ, fault.nth, fault.kind);
    rkLogEnable(1);
    for (int32_t length : lengths) {
        const size_t size = static_cast<size_t>(std::max(length, 0));
        Bytes line(size + 2 * CANARIES, 0xEE);  // old contents must not show through
        std::vector<int64_t> state;
        // The decoder is handed the address behind the front canaries and fills state itself,
        // which is why both are stored only after this call.
        outcome.counts.push_back(decode(line.data() + CANARIES, length, state));
        outcome.lines.push_back(line);
        outcome.states.push_back(state);
    }
    // The log has to be copied out before the reset below.
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        if (rkLogGet(i, &call) == 1 && call.kind == RK_CALL_READ)
            outcome.reads.emplace_back(call.count, call.result);
    }
    rkReset();
    return outcome;
}

// Every way of decoding, each a test of its own, skipped where it cannot run.
constexpr codec::WayCase<PcxDecodeWay> DECODE_WAYS[] = {
    {PCX_DECODE_BYTES, "Bytes", PCX_DECODE_NEEDS[PCX_DECODE_BYTES]},
    {PCX_DECODE_BLOCKS, "Blocks", PCX_DECODE_NEEDS[PCX_DECODE_BLOCKS]},
    {PCX_DECODE_SSE2, "Sse2", PCX_DECODE_NEEDS[PCX_DECODE_SSE2]},
    {PCX_DECODE_AVX2, "Avx2", PCX_DECODE_NEEDS[PCX_DECODE_AVX2]},
    {PCX_DECODE_AVX512, "Avx512", PCX_DECODE_NEEDS[PCX_DECODE_AVX512]},
};
// Ties the table to the number of ways, so adding a way without a row here stops the build.
static_assert(sizeof DECODE_WAYS / sizeof DECODE_WAYS[0] == PCX_DECODE_WAYS, "every way is tested");

using PerfDecode = codec::WayTest<PcxDecodeWay>;

// Runs the reference and then the real decoder over the same stream. The fatal assertions leave
// only this function, so a caller that wants to stop at the first failure must check
// HasFatalFailure itself.
void expectSameDecoding(PcxDecodeWay way, const Bytes& stream, const std::vector<int32_t>& lengths,
                        uint32_t bufferSize, const Fault& fault)
{
    codec::OpenFile file(stream, "perf-decode");
    ASSERT_NE(file.handle, -1);
    ReferenceState reference = referenceInit(bufferSize);
    const Outcome expected = runDecoder(file, lengths, fault, [&](uint8_t* out, int32_t length, std::vector<int64_t>& s) {
        const int32_t count = referenceReadLine(file.handle, out, length, reference);
        s = {reference.fillCount, reference.readPos, reference.runByte, reference.runCount};
        return count;
    });
    Bytes input(std::max<uint32_t>(bufferSize, 1));
    PcxReadState state;
    pcxInitReadState(&state, input.data(), bufferSize);
    // Set after the initialisation, so the way under test replaces whatever was there.
    state.way = way;
    const Outcome actual =
        runDecoder(file, lengths, fault, [&](uint8_t* out, int32_t length, std::vector<int64_t>& s) {
            const int32_t count = pcxReadLine(file.handle, out, length, &state);
            s = {state.fillCount, state.readPos, state.runByte, state.runCount};
            return count;
        });
    // The reads come first because a different read pattern would also upset the lines and states
    // compared below.
    ASSERT_EQ(actual.reads, expected.reads) << "reads asked of the kernel";
    for (size_t call = 0; call < lengths.size(); ++call) {
        ASSERT_EQ(actual.counts[call], expected.counts[call]) << "call " << call << ", length " << lengths[call];
        ASSERT_EQ(actual.lines[call], expected.lines[call]) << "call " << call << ", length " << lengths[call];
        ASSERT_EQ(actual.states[call], expected.states[call]) << "call " << call << ", length " << lengths[call];
    }
}

// Sizes of 1 to 5 split codes between reads constantly; the others lie on and around 16, 64, 80,
// 96 and larger sizes, up to one that takes a whole stream at once.
constexpr uint32_t BUFFER_SIZES[] = {1, 2, 3, 5, 16, 63, 64, 79, 80, 81, 95, 96, 97, 128, 255, 1000, 4096, 65536};
// The leading 0 selects the mixed plan of lengthPlan; it does not mean empty lines.
constexpr int32_t LINE_LENGTHS[] = {0, 1, 2, 3, 7, 15, 16, 17, 31, 63, 64, 65, 79, 80, 81,
                                    95, 96, 97, 143, 144, 145, 160, 161, 200, 500, 1001};

TEST_P(PerfDecode, MatchesTheByteAtATimeDecoder)
{
    uint32_t seed = 1;
    for (StreamKind kind : STREAM_KINDS)
        for (int32_t length : LINE_LENGTHS)
            for (uint32_t bufferSize : BUFFER_SIZES) {
                ++seed;
                const Bytes stream = makeStream(kind, 1200 + seed % 97, seed);
                // Asks for about three times as many line bytes as the stream has, plus two calls,
                // capped at 400 below. A stream of 1200 bytes and a length of 500 gives 3600 / 500
                // + 2 = 9 calls.
                const size_t calls = length > 0 ? stream.size() * 3 / static_cast<size_t>(length) + 2 : 40;
                const std::vector<int32_t> lengths = lengthPlan(length, std::min<size_t>(calls, 400), seed);
                SCOPED_TRACE(testing::Message() << "stream kind " << static_cast<int>(kind) << ", length "
                                                << length << ", buffer " << bufferSize << ", seed " << seed);
                expectSameDecoding(GetParam().way, stream, lengths, bufferSize, Fault{false, 0, RK_FAULT_FAIL});
                if (HasFatalFailure())
                    return;
            }
}

// Plants one fault at an early read and goes on for 120 calls, so the state after the fault is
// tested as well as the faulty call. A short read matters beyond its own bytes because it lowers
// the size of every later request.
TEST_P(PerfDecode, MatchesTheByteAtATimeDecoderWhenReadsFailOrComeBackShort)
{
    uint32_t seed = 5000;
    for (StreamKind kind : STREAM_KINDS)
        for (int32_t length : {0, 17, 96, 161, 500})
            for (uint32_t bufferSize : {3u, 80u, 97u, 255u, 4096u})
                for (Fault fault : {Fault{true, 1, RK_FAULT_SHORT}, Fault{true, 2, RK_FAULT_SHORT},
                                    Fault{true, 4, RK_FAULT_SHORT}, Fault{true, 2, RK_FAULT_FAIL},
                                    Fault{true, 5, RK_FAULT_FAIL}}) {
                    ++seed;
                    const Bytes stream = makeStream(kind, 3000 + seed % 131, seed);
                    const std::vector<int32_t> lengths = lengthPlan(length, 120, seed);
                    SCOPED_TRACE(testing::Message() << "stream kind " << static_cast<int>(kind) << ", length "
                                                    << length << ", buffer " << bufferSize << ", read "
                                                    << fault.nth << (fault.kind == RK_FAULT_SHORT ? " short" : " fails"));
                    expectSameDecoding(GetParam().way, stream, lengths, bufferSize, fault);
                    if (HasFatalFailure())
                        return;
                }
}

TEST_P(PerfDecode, RunsThatCrossLinesAndPlanesOfEveryLength)
{
    // Every run count at every offset from a line's end, split over lines
    // of several lengths as a run from another writer may be.
    Bytes stream;
    for (int count = 0; count < 64; ++count)
        for (int literals = 0; literals < 5; ++literals) {
            // Each count from 0 to 63 comes five times, followed by 0 to 4 literals, which shifts
            // where the next run starts within a line.
            stream.push_back(static_cast<uint8_t>(0xC0 + count));
            // The product wraps at 256, so the run values fall both below 0xC0 and above it.
            stream.push_back(static_cast<uint8_t>(count * 7 + literals));
            for (int i = 0; i < literals; ++i)
                stream.push_back(static_cast<uint8_t>(0x10 + i));
        }
    for (int32_t length : {5, 16, 33, 64, 100, 130})
        for (uint32_t bufferSize : {7u, 81u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", buffer " << bufferSize);
            // The stream has 1280 bytes and decodes to 10720: 5 * 2016 from the runs and 640
            // literals. Asking for at least 1280 * 40 = 51200 bytes takes every length past the
            // end of the data.
            const std::vector<int32_t> lengths(stream.size() * 40 / static_cast<size_t>(length) + 3, length);
            expectSameDecoding(GetParam().way, stream, lengths, bufferSize, Fault{false, 0, RK_FAULT_FAIL});
        }
}

TEST_P(PerfDecode, CodesAcrossEveryPlaceOfABlock)
{
    // Pairs of a marker and a marker-valued byte, runs of 4 (16 input bytes
    // writing 32) with one of 5 every eight pairs, so that the stretches that
    // write at most 32 and those that write more fall at every place of a
    // block; behind a lead of 0 to 70 literals, so markers also end every
    // 16-byte and 64-byte stretch with their values past it; and the data cut
    // at every point of the last block, mid-run and between a marker and its
    // value.
    for (uint32_t lead = 0; lead <= 70; ++lead)
        for (uint32_t longer = 0; longer < 8; ++longer) {
            Bytes stream(lead, 0x21);
            for (uint32_t pair = 0; stream.size() < 700; ++pair) {
                // 0xC5 is a run of 5 and 0xC4 a run of 4; longer picks which pair in each group of
                // eight gets the extra copy.
                stream.push_back(pair % 8 == longer ? 0xC5 : 0xC4);
                stream.push_back(static_cast<uint8_t>(0xC0 + pair % 64));
            }
            // The full stream ends on a value byte, so removing 1 or 33 bytes leaves a marker
            // without its value, while removing 64 ends on a whole pair.
            for (size_t cut : {stream.size(), stream.size() - 1, stream.size() - 33, stream.size() - 64}) {
                const Bytes data(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
                // The full stream decodes to at most 1445 bytes, so a length of 1500 meets the end
                // of the data in the first line, and 200 meets it after several.
                for (int32_t length : {200, 1500})
                    for (uint32_t bufferSize : {97u, 160u + lead, 4096u}) {
                        SCOPED_TRACE(testing::Message() << "lead " << lead << ", longer pair " << longer << ", cut at "
                                                        << cut << ", length " << length << ", buffer " << bufferSize);
                        const std::vector<int32_t> lengths(data.size() * 5 / static_cast<size_t>(length) + 2, length);
                        expectSameDecoding(GetParam().way, data, lengths, bufferSize, Fault{false, 0, RK_FAULT_FAIL});
                        if (HasFatalFailure())
                            return;
                    }
            }
        }
}

#if defined(__linux__)
// A block whose end touches a page that may not be read or written, so any
// access past the end faults at once.
struct GuardedBlock {
    // Start of the whole mapping, owned by this object and released in the destructor; objects
    // must not be copied, since each copy would unmap it.
    uint8_t* mapping = nullptr;
    size_t mappingSize = 0;
    // Start of the usable bytes, or null when the mapping failed, which the test checks before
    // use.
    uint8_t* data = nullptr;
    explicit GuardedBlock(size_t size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // The size rounded up to whole pages, plus one for the guard: 4097 bytes with pages of
        // 4096 take 2 + 1 = 3.
        const size_t pages = (size + page - 1) / page + 1;
        mappingSize = pages * page;
        void* mapped = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        mapping = static_cast<uint8_t*>(mapped);
        mprotect(mapping + (pages - 1) * page, page, PROT_NONE);
        // Placed so that data + size is the first byte of the guard page. The slack lies in front,
        // so only accesses past the end are caught, not those before the start.
        data = mapping + (pages - 1) * page - size;
    }
    ~GuardedBlock()
    {
        if (mapping != nullptr)
            munmap(mapping, mappingSize);
    }
};

// Compares no contents: a stray access past either block ends the process, and the only
// expectation is that decoding reaches the end of the stream.
TEST_P(PerfDecode, StaysInsideTheLineAndTheInputBuffer)
{
    uint32_t seed = 9000;
    for (StreamKind kind : STREAM_KINDS)
        for (uint32_t bufferSize : {1u, 80u, 97u, 4096u})
            for (int32_t length : {1, 16, 81, 160, 777}) {
                const Bytes stream = makeStream(kind, 3000, ++seed);
                codec::OpenFile file(stream, "perf-guard");
                ASSERT_NE(file.handle, -1);
                GuardedBlock input(bufferSize);
                GuardedBlock line(static_cast<size_t>(length));
                ASSERT_NE(input.data, nullptr);
                ASSERT_NE(line.data, nullptr);
                PcxReadState state;
                pcxInitReadState(&state, input.data, bufferSize);
                state.way = GetParam().way;
                int32_t decoded = 0;
                // The first call must run although decoded starts at 0. The cap stops a decoder
                // that never ends; 3000 bytes decode to at most 1500 * 63 = 94500 bytes, far below
                // 4194304 calls even at a length of 1.
                for (int call = 0; call < (1 << 22) && (call == 0 || decoded > 0); ++call)
                    decoded = pcxReadLine(file.handle, line.data, length, &state);
                EXPECT_EQ(decoded, 0) << "the stream is read to its end";
            }
}
#endif

// Runs every test above once per row of the table, with the row's way as its parameter.
INSTANTIATE_TEST_SUITE_P(Ways, PerfDecode, testing::ValuesIn(DECODE_WAYS), codec::WayName<PcxDecodeWay>);

}  // namespace
