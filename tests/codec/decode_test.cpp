// The run-length line decoder: runs across lines and planes, the end of the
// data, and how it refills its input buffer from the file.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec_support.h"
#include "pcx/pcx_decode.h"

namespace {

using codec::Bytes;
using codec::concat;
using codec::repeated;

// A stream, the line lengths to ask for and what must come back. Each expected line is as long as
// asked, with zeros from its count onward.
struct DecodeCase {
    const char* what;
    Bytes stream;
    std::vector<int32_t> lengths;
    std::vector<Bytes> lines;
    std::vector<int32_t> counts;
};

// A marker holds its count in the low six bits and the next byte is the value. Read as two lines
// of 3, the stream 0xC5, 0xAA, 0x01 gives 3 of the 5 copies, then the other 2 and the literal
// 0x01, so the rest of a run has to live in the state between calls.
TEST(ReadLine, DecodesEachCaseExactly)
{
    // 0xBF is the highest byte that stands for itself, which makes 192 literals: the 0xC0 used
    // below as length and count.
    Bytes literals;
    for (int v = 0; v <= 0xBF; ++v)
        literals.push_back(static_cast<uint8_t>(v));
    // The byte after a marker is a value whatever it is: 0xC2, 0xC0 means two bytes of 0xC0. After
    // a count of 0 it is consumed and dropped, so 0xC0, 0x55, 0x07 yields just 0x07. Data ending
    // after 0xCA, 0x09 still yields all 10 copies, as 4, 4 and 2, while a marker without a value
    // yields nothing.
    const std::vector<DecodeCase> cases = {
        {"literals up to 0xBF", literals, {0xC0}, {literals}, {0xC0}},
        {"run split across two lines", {0xC5, 0xAA, 0x01}, {3, 3},
         {{0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0x01}}, {3, 3}},
        {"run across three planes of a row", {0xC7, 0x5A, 0x02, 0x03}, {2, 2, 2, 2},
         {{0x5A, 0x5A}, {0x5A, 0x5A}, {0x5A, 0x5A}, {0x5A, 0x02}}, {2, 2, 2, 2}},
        {"run ending exactly at a line's end", {0xC3, 0x11, 0x22}, {3, 1},
         {{0x11, 0x11, 0x11}, {0x22}}, {3, 1}},
        {"count 0 writes nothing", {0xC0, 0x55, 0x07, 0xC0, 0xFF, 0x08}, {2}, {{0x07, 0x08}}, {2}},
        {"count 0 at a line's start", {0x01, 0xC0, 0xC3, 0x02}, {1, 1}, {{0x01}, {0x02}}, {1, 1}},
        {"count 63 over several lines", {0xFF, 0x33, 0x44}, {20, 20, 20, 6},
         {repeated(0x33, 20), repeated(0x33, 20), repeated(0x33, 20), {0x33, 0x33, 0x33, 0x44, 0, 0}},
         {20, 20, 20, 4}},
        {"marker-valued run byte", {0xC2, 0xC0, 0xC1, 0xFF}, {3}, {{0xC0, 0xC0, 0xFF}}, {3}},
        {"data ends after a literal mid-line", {0x01, 0x02}, {4, 4, 3},
         {{0x01, 0x02, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}}, {2, 0, 0}},
        {"data ends after a run mid-line", {0xC3, 0x09}, {5, 2},
         {{0x09, 0x09, 0x09, 0x00, 0x00}, {0x00, 0x00}}, {3, 0}},
        {"data ends inside a run spanning lines", {0xCA, 0x09}, {4, 4, 4, 4},
         {repeated(0x09, 4), repeated(0x09, 4), {0x09, 0x09, 0x00, 0x00}, repeated(0, 4)},
         {4, 4, 2, 0}},
        {"data ends between marker and value", {0x01, 0xC5}, {4, 4, 4},
         {{0x01, 0x00, 0x00, 0x00}, repeated(0, 4), repeated(0, 4)}, {1, 0, 0}},
        {"marker without value at a line's start", {0x01, 0xC5}, {1, 4}, {{0x01}, repeated(0, 4)},
         {1, 0}},
        {"empty stream", {}, {3, 0, 2}, {repeated(0, 3), {}, repeated(0, 2)}, {0, 0, 0}},
        {"length 0 and less in between", {0xC3, 0x07, 0x01}, {2, 0, -5, 2},
         {{0x07, 0x07}, {}, {}, {0x07, 0x01}}, {2, 0, 0, 2}},
    };
    // A buffer of 1 forces a refill between a marker and its value, 2, 3 and 7 shift the boundary,
    // and 65536 takes each stream in one read.
    for (const DecodeCase& c : cases)
        for (uint32_t bufferSize : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer " << bufferSize);
            codec::DecodedLines decoded = codec::decodeStream(c.stream, c.lengths, bufferSize);
            EXPECT_EQ(decoded.lines, c.lines);
            EXPECT_EQ(decoded.counts, c.counts);
        }
}

// Such a call has to return 0 without reading, writing to the line or changing the state, so that
// a pending run survives it. Of 5 copies of 0x11 the first line takes 2, and the last call must
// deliver the other 3 before the literal 0x22.
TEST(ReadLine, LengthZeroOrLessTouchesNothing)
{
    codec::OpenFile file({0xC5, 0x11, 0x22});
    uint8_t input[8] = {};
    PcxReadState state;
    pcxInitReadState(&state, input, sizeof input);
    uint8_t first[2];
    ASSERT_EQ(pcxReadLine(file.handle, first, 2, &state), 2);  // leaves 3 of the run pending
    const PcxReadState before = state;
    const uint32_t readsBefore = rkCallCount(RK_CALL_READ);
    for (int32_t length : {0, -1, -65536}) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(pcxReadLine(file.handle, out, length, &state), 0) << length;
        for (uint8_t byte : out)
            EXPECT_EQ(byte, 0xEE) << length;
    }
    EXPECT_EQ(rkCallCount(RK_CALL_READ), readsBefore);
    EXPECT_EQ(state.fillCount, before.fillCount);
    EXPECT_EQ(state.readPos, before.readPos);
    EXPECT_EQ(state.runByte, before.runByte);
    EXPECT_EQ(state.runCount, before.runCount);
    uint8_t rest[4];
    EXPECT_EQ(pcxReadLine(file.handle, rest, 4, &state), 4);
    EXPECT_EQ(Bytes(rest, rest + 4), (Bytes{0x11, 0x11, 0x11, 0x22}));
}

// These start values force a read on the first fetch: readPos lies beyond fillCount, so the buffer
// counts as used up, and fillCount holds the size which that read asks for.
TEST(ReadLine, StateStartsOnePastTheBuffer)
{
    uint8_t input[16];
    PcxReadState state;
    state.runCount = 9;
    pcxInitReadState(&state, input, 16);
    EXPECT_EQ(state.inputBuffer, input);
    EXPECT_EQ(state.fillCount, 16u);
    EXPECT_EQ(state.readPos, 17u);
    EXPECT_EQ(state.runCount, 0);
    pcxInitReadState(&state, input, 0);
    EXPECT_EQ(state.fillCount, 0u);
    EXPECT_EQ(state.readPos, 1u);
    // The largest size cannot wrap to a start at index 0.
    pcxInitReadState(&state, input, UINT32_MAX);
    EXPECT_GE(state.readPos, state.fillCount);
}

// Reads asked and delivered while decoding, from the kernel's call log.
struct Refill {
    int64_t asked;
    // -1 for a failed read, otherwise the bytes that arrived, possibly fewer than asked.
    int64_t delivered;
    bool operator==(const Refill& other) const
    {
        return asked == other.asked && delivered == other.delivered;
    }
};

// Keeps the reads in the order of the log and drops other kinds of call, so those cannot disturb a
// comparison.
std::vector<Refill> loggedReads()
{
    std::vector<Refill> reads;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call;
        if (rkLogGet(i, &call) == 1 && call.kind == RK_CALL_READ)
            reads.push_back({call.count, call.result});
    }
    return reads;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Refill
// for failures to print readable values.
void PrintTo(const Refill& refill, std::ostream* os)
{
    *os << "{asked " << refill.asked << ", delivered " << refill.delivered << "}";
}

// Decodes 40 literal bytes as lines of 10 through a buffer of 16, with an
// optional fault on the nth read, and returns the refills the log shows.
std::vector<Refill> refillsDecoding(int32_t lines, uint32_t faultAt, RkFaultKind fault,
                                    std::vector<int32_t>* counts)
{
    // Values 0 to 39 lie below 0xC0, so each stream byte is one line byte and the refills follow
    // from byte counts alone.
    Bytes stream;
    for (int i = 0; i < 40; ++i)
        stream.push_back(static_cast<uint8_t>(i));
    codec::OpenFile file(stream);
    uint8_t input[16];
    PcxReadState state;
    pcxInitReadState(&state, input, sizeof input);
    // Any earlier plan is dropped before a new one is set, and logging starts once the file is
    // open, so the log covers the decoding alone.
    rkFaultClear();
    if (faultAt > 0)
        rkFaultPlan(RK_CALL_READ, faultAt, fault);
    rkLogEnable(1);
    rkLogClear();
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t line[10];
        counts->push_back(pcxReadLine(file.handle, line, 10, &state));
    }
    std::vector<Refill> reads = loggedReads();
    // Log and fault plan are not tied to a file, so neither may reach into the next test.
    rkLogEnable(0);
    rkFaultClear();
    return reads;
}

// The first read asks for the buffer size, each later one for what the one before delivered. Of 40
// bytes the third read asks for 16 and gets 8, the fifth line's read asks for 8 and gets 0, and
// the sixth line asks for 0. Once a read delivers nothing, the end of the data therefore sticks.
TEST(ReadLine, EachRefillAsksForWhatTheLastDelivered)
{
    std::vector<int32_t> counts;
    EXPECT_EQ(refillsDecoding(6, 0, RK_FAULT_FAIL, &counts),
              (std::vector<Refill>{{16, 16}, {16, 16}, {16, 8}, {8, 0}, {0, 0}}));
    EXPECT_EQ(counts, (std::vector<int32_t>{10, 10, 10, 10, 0, 0}));
}

// The second read gets 8 of 16, and from then on 8 is the limit although the buffer holds 16. The
// data still arrives whole, as 16 + 8 + 8 + 8, and the fifth line finds none.
TEST(ReadLine, AShortRefillShrinksEveryLaterOne)
{
    std::vector<int32_t> counts;
    EXPECT_EQ(refillsDecoding(5, 2, RK_FAULT_SHORT, &counts),
              (std::vector<Refill>{{16, 16}, {16, 8}, {8, 8}, {8, 8}, {8, 0}}));
    EXPECT_EQ(counts, (std::vector<int32_t>{10, 10, 10, 10, 0}));
}

// The first 16 bytes fill line one and 6 bytes of line two, then the read returns -1, which counts
// as nothing delivered. Later lines ask for 0 bytes, so the 24 bytes still in the file are not
// picked up.
TEST(ReadLine, AFailedRefillEndsTheData)
{
    std::vector<int32_t> counts;
    EXPECT_EQ(refillsDecoding(4, 2, RK_FAULT_FAIL, &counts),
              (std::vector<Refill>{{16, 16}, {16, -1}, {0, 0}, {0, 0}}));
    EXPECT_EQ(counts, (std::vector<int32_t>{10, 6, 0, 0}));
}

// With size 1 readPos starts at 2, and each byte costs its own read. Four stream bytes need four
// reads; there is no fifth, because the line of 5 is full once 0x02 is stored.
TEST(ReadLine, FirstFetchAlwaysRefillsAndBufferOfOneReadsByteByByte)
{
    codec::OpenFile file({0xC3, 0x44, 0x01, 0x02});
    uint8_t input[1];
    PcxReadState state;
    pcxInitReadState(&state, input, 1);
    rkLogEnable(1);
    rkLogClear();
    uint8_t line[5];
    EXPECT_EQ(pcxReadLine(file.handle, line, 5, &state), 5);
    std::vector<Refill> reads = loggedReads();
    rkLogEnable(0);
    EXPECT_EQ(reads, (std::vector<Refill>{{1, 1}, {1, 1}, {1, 1}, {1, 1}}));
    EXPECT_EQ(Bytes(line, line + 5), (Bytes{0x44, 0x44, 0x44, 0x01, 0x02}));
}

// Codes lines as one stream whose runs cross line ends, as other writers do.
Bytes crossingStream(const Bytes& data, std::mt19937& random)
{
    Bytes stream;
    size_t i = 0;
    while (i < data.size()) {
        // A run stops at 63, the largest count six bits hold; 100 equal bytes become one code of
        // 63 and, in the next pass, one of 37.
        size_t run = 1;
        while (i + run < data.size() && run < 63 && data[i + run] == data[i])
            ++run;
        // A single byte below 0xC0 may stand bare or as a run of one, and the draw covers both.
        // From 0xC0 on it needs the marker, as it would be taken for one itself.
        if (run == 1 && data[i] < 0xC0 && random() % 2 == 0) {
            stream.push_back(data[i]);
        } else {
            stream.push_back(static_cast<uint8_t>(0xC0 + run));
            stream.push_back(data[i]);
        }
        if (random() % 8 == 0) {  // a count-0 marker now and then
            stream.push_back(0xC0);
            stream.push_back(static_cast<uint8_t>(random()));
        }
        i += run;
    }
    return stream;
}

// The reference decodes through 65536 bytes, more than any stream made here, so one refill brings
// all the data. Small buffers must agree with it, and for uncut streams it must also match the
// bytes that were coded.
TEST(ReadLine, BufferSizeDoesNotChangeTheLines)
{
    std::mt19937 random(77);
    for (int round = 0; round < 40; ++round) {
        std::vector<int32_t> lengths;
        Bytes data;
        const int32_t lineLength = 1 + static_cast<int32_t>(random() % 90);
        const int lineCount = 1 + static_cast<int>(random() % 12);
        for (int l = 0; l < lineCount; ++l)
            lengths.push_back(lineLength);
        while (data.size() < static_cast<size_t>(lineLength) * static_cast<size_t>(lineCount)) {
            // 0xBD to 0xC1 lies on both sides of the marker limit, and runs of up to 100 are split
            // both by the 63 of a marker and by line ends.
            const uint8_t value = static_cast<uint8_t>(0xBD + random() % 5);
            const size_t run = 1 + random() % 100;
            for (size_t k = 0; k < run; ++k)
                data.push_back(value);
        }
        data.resize(static_cast<size_t>(lineLength) * static_cast<size_t>(lineCount));
        Bytes stream = crossingStream(data, random);
        // Cut some streams short, anywhere, also between a marker and its value.
        if (round % 3 == 0)
            stream.resize(random() % (stream.size() + 1));
        lengths.push_back(lineLength);  // one line past the data
        const codec::DecodedLines reference = codec::decodeStream(stream, lengths, 65536);
        for (uint32_t bufferSize : {1u, 2u, 5u, 64u}) {
            codec::DecodedLines decoded = codec::decodeStream(stream, lengths, bufferSize);
            EXPECT_EQ(decoded.lines, reference.lines) << "round " << round << ", buffer " << bufferSize;
            EXPECT_EQ(decoded.counts, reference.counts) << "round " << round;
        }
        // A cut may part a marker from its value or drop a long run, so for cut streams the
        // agreement between buffer sizes is the check.
        if (round % 3 != 0) {
            for (int l = 0; l < lineCount; ++l) {
                const Bytes expected(data.begin() + l * lineLength, data.begin() + (l + 1) * lineLength);
                EXPECT_EQ(reference.lines[static_cast<size_t>(l)], expected) << "round " << round;
            }
            EXPECT_EQ(reference.counts.back(), 0) << "round " << round;
        }
    }
}

// Stored lines (a header encoding of 0): each line is the data's next bytes
// as they stand, run markers included, through the same refills.
TEST(ReadStoredLine, CopiesEachLineAsItStands)
{
    Bytes everyValue;
    for (int v = 0; v <= 0xFF; ++v)
        everyValue.push_back(static_cast<uint8_t>(v));
    // 0xC5, 0xAA, five copies in run-length data, are two plain bytes here. The end of the data is
    // treated alike in both codings: 3 bytes over lines of 2 give counts 2, 1 and 0, with zeros
    // after them.
    const std::vector<DecodeCase> cases = {
        {"bytes of every value", everyValue, {256}, {everyValue}, {256}},
        {"marker-valued bytes are no runs", {0xC5, 0xAA, 0x01, 0xFF, 0xC0, 0x00}, {2, 2, 2},
         {{0xC5, 0xAA}, {0x01, 0xFF}, {0xC0, 0x00}}, {2, 2, 2}},
        {"data ends mid-line", {0x01, 0x02, 0x03}, {2, 2, 2}, {{0x01, 0x02}, {0x03, 0x00}, {0x00, 0x00}},
         {2, 1, 0}},
        {"empty stream", {}, {3}, {repeated(0, 3)}, {0}},
        {"length 0 and less in between", {0x07, 0x08, 0x09}, {1, 0, -4, 2}, {{0x07}, {}, {}, {0x08, 0x09}},
         {1, 0, 0, 2}},
    };
    for (const DecodeCase& c : cases)
        for (uint32_t bufferSize : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer " << bufferSize);
            codec::DecodedLines decoded = codec::decodeStream(c.stream, c.lengths, bufferSize, PCX_LINES_STORED);
            EXPECT_EQ(decoded.lines, c.lines);
            EXPECT_EQ(decoded.counts, c.counts);
        }
}

// The page's data ends where the page does: the bytes after it (the next
// page of a container) are neither decoded nor read.
TEST(ReadLine, TakesNothingPastThePagesData)
{
    struct BoundCase {
        const char* what;
        PcxLineCoding coding;
        Bytes stream;
        uint64_t dataBytes;
        std::vector<int32_t> lengths;
        std::vector<Bytes> lines;
        std::vector<int32_t> counts;
    };
    const Bytes nextPage = {0x0A, 0x05, 0x01, 0x08, 0xC3, 0x77};
    // With data 0x01, 0xC5 and a limit of 2, taking the next page's 0x0A as the value would give
    // copies of it, so the marker has to yield nothing. Where the limit is 100 and the stream has
    // 3 bytes, the file's end comes first.
    const std::vector<BoundCase> cases = {
        {"run-length, ending between codes", PCX_LINES_RUN_LENGTH, concat({0xC4, 0x11, 0x22, 0x33}, nextPage), 4,
         {8, 8}, {{0x11, 0x11, 0x11, 0x11, 0x22, 0x33, 0, 0}, repeated(0, 8)}, {6, 0}},
        {"run-length, ending between a marker and its value", PCX_LINES_RUN_LENGTH,
         concat({0x01, 0xC5}, nextPage), 2, {4, 4}, {{0x01, 0, 0, 0}, repeated(0, 4)}, {1, 0}},
        {"run-length, ending inside a run across lines", PCX_LINES_RUN_LENGTH, concat({0xCA, 0x09}, nextPage), 2,
         {4, 4, 4, 4}, {repeated(0x09, 4), repeated(0x09, 4), {0x09, 0x09, 0, 0}, repeated(0, 4)}, {4, 4, 2, 0}},
        {"run-length, no data at all", PCX_LINES_RUN_LENGTH, nextPage, 0, {2}, {repeated(0, 2)}, {0}},
        {"stored, ending inside a line", PCX_LINES_STORED, concat({1, 2, 3, 4, 5}, nextPage), 5, {3, 3, 3},
         {{1, 2, 3}, {4, 5, 0}, repeated(0, 3)}, {3, 2, 0}},
        {"stored, ending between lines", PCX_LINES_STORED, concat({1, 2, 3, 4}, nextPage), 4, {2, 2, 2},
         {{1, 2}, {3, 4}, repeated(0, 2)}, {2, 2, 0}},
        {"stored, the file ending first", PCX_LINES_STORED, {1, 2, 3}, 100, {2, 2}, {{1, 2}, {3, 0}}, {2, 1}},
    };
    for (const BoundCase& c : cases)
        for (uint32_t bufferSize : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer " << bufferSize);
            codec::DecodedLines decoded =
                codec::decodeStream(c.stream, c.lengths, bufferSize, c.coding, c.dataBytes);
            EXPECT_EQ(decoded.lines, c.lines);
            EXPECT_EQ(decoded.counts, c.counts);
            // Right lines are not enough: a refill that fetched ahead into the next page would
            // leave the file position beyond dataBytes even if the extra bytes went unused.
            EXPECT_LE(static_cast<uint64_t>(decoded.filePosition), c.dataBytes) << "read past the page";
        }
}

// Of 20 data bytes the first refill takes 16, so the second asks for the 4 left and the third for
// 0. The file holds 40 bytes, so without the limit the second read would deliver 16. All values
// are below 0xC0, which gives both codings the same lines.
TEST(ReadLine, TheLastRefillAsksForWhatThePageHasLeft)
{
    for (PcxLineCoding coding : {PCX_LINES_RUN_LENGTH, PCX_LINES_STORED}) {
        SCOPED_TRACE(coding == PCX_LINES_STORED ? "stored" : "run-length");
        Bytes stream;
        for (int i = 0; i < 40; ++i)
            stream.push_back(static_cast<uint8_t>(i));
        codec::OpenFile file(stream);
        uint8_t input[16];
        PcxReadState state;
        pcxInitReadState(&state, input, sizeof input, coding, 20);
        rkLogEnable(1);
        rkLogClear();
        std::vector<int32_t> counts;
        for (int l = 0; l < 3; ++l) {
            uint8_t line[10];
            counts.push_back(pcxReadLine(file.handle, line, 10, &state));
        }
        std::vector<Refill> reads = loggedReads();
        rkLogEnable(0);
        EXPECT_EQ(reads, (std::vector<Refill>{{16, 16}, {4, 4}, {0, 0}}));
        EXPECT_EQ(counts, (std::vector<int32_t>{10, 10, 0}));
    }
}

// Stored coding lets the expected lines be computed straight from the stream: byte x of line l
// lies at l times the line length plus x, and places past the end are 0.
TEST(ReadStoredLine, BufferSizesAndShortRefillsDoNotChangeTheLines)
{
    std::mt19937 random(31);
    for (int round = 0; round < 20; ++round) {
        const int32_t lineLength = 1 + static_cast<int32_t>(random() % 70);
        const int lineCount = 1 + static_cast<int>(random() % 10);
        Bytes data(static_cast<size_t>(lineLength) * static_cast<size_t>(lineCount));
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        // Some pages cut short anywhere; one line past the data in every case.
        Bytes stream = data;
        if (round % 3 == 0)
            stream.resize(random() % (stream.size() + 1));
        std::vector<int32_t> lengths(static_cast<size_t>(lineCount) + 1, lineLength);
        std::vector<Bytes> expected;
        for (int l = 0; l <= lineCount; ++l) {
            Bytes line(static_cast<size_t>(lineLength), 0);
            for (size_t x = 0; x < line.size(); ++x) {
                const size_t at = static_cast<size_t>(l) * line.size() + x;
                if (at < stream.size())
                    line[x] = stream[at];
            }
            expected.push_back(line);
        }
        for (uint32_t bufferSize : {1u, 2u, 5u, 64u, 65536u})
            for (bool shortRefill : {false, true}) {
                // Half of a one-byte refill is none: the data would end there.
                if (shortRefill && bufferSize == 1)
                    continue;
                SCOPED_TRACE(testing::Message() << "round " << round << ", buffer " << bufferSize
                                                << (shortRefill ? ", second refill short" : ""));
                // With 64 asked and enough data left, this read brings 32 and later ones ask for
                // 32.
                if (shortRefill)
                    rkFaultPlan(RK_CALL_READ, 2, RK_FAULT_SHORT);
                codec::DecodedLines decoded =
                    codec::decodeStream(stream, lengths, bufferSize, PCX_LINES_STORED);
                rkFaultClear();
                EXPECT_EQ(decoded.lines, expected);
                EXPECT_EQ(decoded.counts.back(), 0);
            }
    }
}

}  // namespace
