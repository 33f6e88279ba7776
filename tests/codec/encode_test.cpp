// The run-length row encoder: exact output for the coding choices, and the
// encoder's output decoding back to its input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec_support.h"
#include "pcx/pcx_encode.h"

namespace {

using codec::Bytes;
using codec::repeated;
using codec::concat;

// Packs one row into a buffer of twice its length plus 8 bytes, all 0xEE. Whatever lies behind the
// returned count must be unchanged, which also shows writes beyond the worst case of two bytes per
// byte.
Bytes pack(const Bytes& line)
{
    Bytes out(2 * line.size() + 8, 0xEE);
    int32_t packed = pcxPackRow(line.data(), static_cast<int32_t>(line.size()), out.data());
    EXPECT_GE(packed, 0);
    EXPECT_LE(static_cast<size_t>(packed), 2 * line.size());
    for (size_t i = static_cast<size_t>(packed); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the packed line was written";
    out.resize(static_cast<size_t>(packed));
    return out;
}

struct PackCase {
    const char* name;
    Bytes line;
    Bytes packed;
};

// Equal bytes are cut into runs of at most 63 and the rest is coded by itself: 130 zeros are 63 +
// 63 + 4, hence 0xFF, 0xFF and 0xC4. A rest of one stands bare below 0xC0 and takes the marker
// 0xC1 otherwise, so 127 bytes of 0x07 pack into 5 bytes and 127 of 0xD0 into 6.
TEST(PackRow, CodesEachExampleExactly)
{
    const std::vector<PackCase> cases = {
        {"64 equal", repeated(0x11, 64), {0xFF, 0x11, 0x11}},
        {"marker-valued singles", {0xC5, 0x12, 0x12, 0xFF}, {0xC1, 0xC5, 0xC2, 0x12, 0xC1, 0xFF}},
        {"130 zeros", repeated(0x00, 130), {0xFF, 0x00, 0xFF, 0x00, 0xC4, 0x00}},
        {"65 then other", concat(repeated(0xEE, 65), {0x01}), {0xFF, 0xEE, 0xC2, 0xEE, 0x01}},
        {"no runs", {0x01, 0x02, 0x01, 0x02}, {0x01, 0x02, 0x01, 0x02}},
        {"BF then C0", {0xBF, 0xC0}, {0xBF, 0xC1, 0xC0}},
        {"62 equal", repeated(0x07, 62), {0xFE, 0x07}},
        {"63 equal", repeated(0x07, 63), {0xFF, 0x07}},
        {"126 equal", repeated(0x07, 126), {0xFF, 0x07, 0xFF, 0x07}},
        {"127 equal", repeated(0x07, 127), {0xFF, 0x07, 0xFF, 0x07, 0x07}},
        {"127 equal marker-valued", repeated(0xD0, 127), {0xFF, 0xD0, 0xFF, 0xD0, 0xC1, 0xD0}},
        {"64 equal then other", concat(repeated(0x07, 64), {0x08}), {0xFF, 0x07, 0x07, 0x08}},
        {"63 equal then other", concat(repeated(0x07, 63), {0x08}), {0xFF, 0x07, 0x08}},
        {"40 equal", repeated(0x41, 40), {0xE8, 0x41}},
        {"two equal", {0x30, 0x30}, {0xC2, 0x30}},
        {"two C0", {0xC0, 0xC0}, {0xC2, 0xC0}},
        {"two high different", {0xC0, 0xFF}, {0xC1, 0xC0, 0xC1, 0xFF}},
        {"single C0", {0xC0}, {0xC1, 0xC0}},
        {"single low", {0x00}, {0x00}},
        {"single BF", {0xBF}, {0xBF}},
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(pack(c.line), c.packed) << c.name;
}

// The source is a pair that would pack into 0xC2, 0xC5, so coding it despite the length would
// change out.
TEST(PackRow, LengthZeroOrLessWritesNothing)
{
    const uint8_t source[2] = {0xC5, 0xC5};
    for (int32_t length : {0, -1, -32768}) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(pcxPackRow(source, length, out), 0) << length;
        for (uint8_t byte : out)
            EXPECT_EQ(byte, 0xEE) << length;
    }
}

// All 70 bytes are equal, so looking past the length of 40 would lengthen the run to 63 and write
// 0xFF in place of 0xE8.
TEST(PackRow, IgnoresBytesBeyondLength)
{
    const Bytes shortLine = repeated(0x41, 40);
    Bytes longer = concat(shortLine, repeated(0x41, 30));
    Bytes out(2 * longer.size());
    int32_t packed = pcxPackRow(longer.data(), 40, out.data());
    out.resize(static_cast<size_t>(packed));
    EXPECT_EQ(out, pack(shortLine));
}

// Runs may not cross from one line into the next. Coded together, the 80 equal bytes would be 63 +
// 17, or 0xFF, 0x41, 0xD1, 0x41.
TEST(PackRow, ConsecutiveLinesAreCodedApart)
{
    const Bytes line = repeated(0x41, 40);
    Bytes stream = concat(pack(line), pack(line));
    EXPECT_EQ(stream, (Bytes{0xE8, 0x41, 0xE8, 0x41}));
}

// No two neighbours are equal and each value is 0xC0 or more, so each byte needs its own 0xC1
// marker and the bound checked in pack is reached exactly.
TEST(PackRow, WorstCaseIsTwoBytesPerByte)
{
    Bytes line;
    for (int i = 0; i < 200; ++i)
        line.push_back(static_cast<uint8_t>(0xC0 + (i % 2)));
    EXPECT_EQ(pack(line).size(), 400u);
}

// The marker table the encoder must keep to: no count 0, no bare byte of
// 0xC0 or more, every line's runs ending inside the line.
void expectWellFormed(const Bytes& packed, size_t length)
{
    size_t produced = 0;
    for (size_t i = 0; i < packed.size(); ++i) {
        const uint8_t byte = packed[i];
        if (byte < 0xC0) {
            ++produced;
            continue;
        }
        ASSERT_NE(byte, 0xC0) << "count-0 marker at " << i;
        ASSERT_LT(i + 1, packed.size()) << "marker without a value at the end";
        produced += byte & 0x3F;
        // Steps over the value, which may itself be 0xC0 or more: in 0xC1, 0xC0 the second byte is
        // no marker.
        ++i;
    }
    // A run reaching beyond the line's end would make this sum too large, a lost byte too small.
    EXPECT_EQ(produced, length);
}

// Packs lines and decodes the stream they make together, through the
// decoder over a memory file, line by line.
void expectRoundTrip(const std::vector<Bytes>& lines, const char* what)
{
    Bytes stream;
    for (const Bytes& line : lines) {
        Bytes packed = pack(line);
        expectWellFormed(packed, line.size());
        stream = concat(stream, packed);
    }
    std::vector<int32_t> lengths;
    for (const Bytes& line : lines)
        lengths.push_back(static_cast<int32_t>(line.size()));
    codec::DecodedLines decoded = codec::decodeStream(stream, lengths, 4096);
    ASSERT_EQ(decoded.lines.size(), lines.size()) << what;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(decoded.counts[i], lengths[i]) << what << " line " << i;
        EXPECT_EQ(decoded.lines[i], lines[i]) << what << " line " << i;
    }
    // Counts bytes left in the file and in the decoder's buffer, so a surplus code behind the last
    // line shows although the lines are right.
    EXPECT_EQ(decoded.bytesLeft, 0u) << what << ": the stream ends where the last line ends";
}

TEST(PackRow, AdversarialLinesDecodeBack)
{
    Bytes allHigh;
    for (int v = 0xC0; v <= 0xFF; ++v)
        allHigh.push_back(static_cast<uint8_t>(v));
    Bytes pairsHigh;
    for (int v = 0xC0; v <= 0xFF; ++v)
        pairsHigh = concat(pairsHigh, repeated(static_cast<uint8_t>(v), 2));
    std::vector<Bytes> lines = {allHigh, pairsHigh};
    // The lengths lie around multiples of 63, where a run splits: 126 is two full codes, 127
    // leaves one byte and 128 leaves two. 0xBF and 0xC0 are the values on either side of the
    // marker limit.
    for (size_t run : {1u, 2u, 62u, 63u, 64u, 126u, 127u, 128u, 189u})
        for (int value : {0x00, 0xBF, 0xC0, 0xFF}) {
            const Bytes runBytes = repeated(static_cast<uint8_t>(value), run);
            lines.push_back(runBytes);
            // Neighbours show whether the run ends in the right place. For the value 0xC0 the last
            // byte joins the run, so 63 becomes 64 and needs a second code.
            lines.push_back(concat(concat({0x01}, runBytes), {0xC0}));
        }
    expectRoundTrip(lines, "adversarial");
}

TEST(PackRow, RandomLinesDecodeBack)
{
    std::mt19937 random(20240517);
    for (int round = 0; round < 200; ++round) {
        std::vector<Bytes> lines;
        const int lineCount = 1 + static_cast<int>(random() % 4);
        for (int l = 0; l < lineCount; ++l) {
            const size_t length = 1 + random() % 300;
            // Few distinct values make runs of every length; high ones make markers.
            const uint32_t spread = 1 + random() % 4;
            Bytes line;
            while (line.size() < length) {
                // Spread 1 gives 0xBE alone and spread 4 reaches 0xC1, so lines lie below or
                // across the marker limit. A run of 140 takes three codes, 63 + 63 + 14.
                const uint8_t value = static_cast<uint8_t>(0xBE + random() % spread);
                const size_t run = 1 + random() % 140;
                for (size_t k = 0; k < run && line.size() < length; ++k)
                    line.push_back(value);
            }
            lines.push_back(line);
        }
        expectRoundTrip(lines, "random");
    }
}

}  // namespace
