// The image data of a streamed PNG, read past libpng: its Adler-32 is
// zlib's for every length and alignment, and a zlib stream or chunk layout
// that is damaged although every chunk's CRC holds is refused in libpng's
// words, while what libpng reads past after the image still passes.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tool/png_adler.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// The standard fixes the sequence std::mt19937 gives for a seed, so a failure at some offset and
// size comes back on the next run with the same bytes. Each byte is the low eight bits of one
// draw.
Bytes randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// The reference value for the tests: 1 is the value an Adler-32 starts from, and adler32_z takes a
// size_t length where adler32 takes a uInt.
uint32_t zlibAdler(const uint8_t* data, size_t size)
{
    return static_cast<uint32_t>(adler32_z(1, data, size));
}

TEST(ToolPngImageData, Adler32IsZlibsForEveryLengthAndAlignment)
{
    // The 64 spare bytes keep the furthest read inside the buffer: offset 39 plus 2200 bytes ends
    // at 2239 of 2264.
    const Bytes data = randomBytes(2200 + 64, 7);
    // Steps of 3 up to 39 reach every remainder modulo 8, so the start takes every alignment
    // within an 8-byte word wherever the vector's storage begins.
    for (size_t offset = 0; offset < 40; offset += 3) {
        for (size_t size = 0; size <= 2200; ++size) {
            const uint8_t* at = data.data() + offset;
            const uint32_t expected = zlibAdler(at, size);
            EXPECT_EQ(pcxtool::adler32Update(1, at, size), expected) << offset << " " << size;
            EXPECT_EQ(pcxtool::adler32ByBytes(1, at, size), expected) << offset << " " << size;
        }
    }
}

TEST(ToolPngImageData, Adler32OfLongRunsOfTheLargestBytesAndInPiecesIsZlibs)
{
    // All 0xFF makes both sums grow fastest between reductions.
    for (size_t size : {size_t{5552}, size_t{16384}, size_t{16385}, size_t{1} << 20,
                        (size_t{3} << 20) + 17}) {
        const Bytes ones(size, 0xFF);
        EXPECT_EQ(pcxtool::adler32Update(1, ones.data(), size), zlibAdler(ones.data(), size))
            << size;
        EXPECT_EQ(pcxtool::adler32ByBytes(1, ones.data(), size), zlibAdler(ones.data(), size))
            << size;
    }
    // The sum of a buffer must not depend on how it is split: each piece goes on from the value
    // the piece before returned, and the last must equal the sum taken in one call.
    const Bytes data = randomBytes(size_t{1} << 20, 11);
    const uint32_t whole = zlibAdler(data.data(), data.size());
    std::mt19937 random(3);
    for (int trial = 0; trial < 20; ++trial) {
        uint32_t adler = 1;
        for (size_t at = 0; at < data.size();) {
            // A draw can be 0, which must leave the sum as it is; the loop then draws again. The
            // last piece is clipped to what is left.
            const size_t n = std::min<size_t>(data.size() - at, random() % 70000);
            adler = pcxtool::adler32Update(adler, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(adler, whole) << trial;
    }
}

// Most significant byte first, as PNG stores its integers: 40 becomes 00 00 00 28.
void append32(Bytes* bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk with its length and a CRC that holds.
Bytes chunk(const std::string& type, const Bytes& data)
{
    Bytes bytes;
    // The length counts the data alone, so a chunk takes 12 bytes more than it says; an empty one
    // is exactly 12 bytes.
    append32(&bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), type.begin(), type.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length. The type must have four characters,
    // since four are read here.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty())  // zlib takes no data as a request for the starting value
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    append32(&bytes, static_cast<uint32_t>(crc));
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// With its filter byte a row takes WIDTH + 1 = 41 bytes, so the inflated image is 30 * 41 = 1230
// bytes.
constexpr uint32_t WIDTH = 40;
constexpr uint32_t HEIGHT = 30;
const Bytes SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes header()
{
    Bytes fields;
    append32(&fields, WIDTH);
    append32(&fields, HEIGHT);
    // Bit depth 8, colour type 0 (grey), then compression, filter method and interlace, all 0.
    // With the two sizes they make the 13 bytes of an IHDR.
    const Bytes greyNotInterlaced = {8, 0, 0, 0, 0};
    fields.insert(fields.end(), greyNotInterlaced.begin(), greyNotInterlaced.end());
    return chunk("IHDR", fields);
}

// The rows of a 40 x 30 grey picture with their filter bytes: each filter
// in turn over a ramp, as a reader sees them after inflating.
Bytes filteredRows()
{
    Bytes rows;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        // Filter types 0 to 4 are all that PNG defines, so 30 rows use each six times. The ramp
        // after it holds filtered bytes, not pixels, and wraps at 256: the last is 39 * 7 + 29 * 3
        // = 360, stored as 104.
        rows.push_back(static_cast<uint8_t>(y % 5));
        for (uint32_t x = 0; x < WIDTH; ++x)
            rows.push_back(static_cast<uint8_t>(x * 7 + y * 3));
    }
    return rows;
}

// A zlib stream of the data at the level (0: in stored blocks).
Bytes compressed(const Bytes& data, int level = 6)
{
    // compress2 needs room for the worst case and then sets size to the bytes it wrote; without
    // the resize below, unused bytes would follow the stream.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, data.data(), static_cast<uLong>(data.size()), level),
              Z_OK);
    stream.resize(size);
    return stream;
}

// The stream in IDAT chunks of at most piece bytes (0: one chunk).
Bytes idats(const Bytes& stream, size_t piece = 0)
{
    if (piece == 0)
        return chunk("IDAT", stream);
    Bytes bytes;
    // A 20-byte stream in pieces of 7 gives chunks of 7, 7 and 6. The cuts ignore the stream's
    // structure, so its header, a block or its check may straddle two chunks.
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        const Bytes part = chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                               stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// The bytes in after go in as they are between the image and IEND, so they need not form a whole
// chunk.
Bytes png(const Bytes& imageChunks, const Bytes& after = {})
{
    return joined({SIGNATURE, header(), imageChunks, after, chunk("IEND", {})});
}

// On a zlib stream the last byte belongs to the stored Adler-32, so the rows still inflate intact
// and only the check disagrees. Chunks are built from the changed bytes, so their CRCs hold.
Bytes withLastByteChanged(Bytes bytes)
{
    bytes.back() ^= 1;
    return bytes;
}

struct Case {
    const char* what;
    Bytes file;
    const char* message;  // "": read as the intact file is
};

// The intact picture has to stay first: the test converts that entry to get the picture the
// passing cases are compared with.
std::vector<Case> cases()
{
    const Bytes rows = filteredRows();
    const Bytes stream = compressed(rows);
    const Bytes wrongCheck = withLastByteChanged(stream);
    Bytes badFilter = rows;
    // Offset 41 * 4 = 164 is the filter byte of row 4, which held 4; 5 is the first value with no
    // filter.
    badFilter[(WIDTH + 1) * 4] = 5;
    Bytes longer = rows;
    // One row too many: 31 rows inflate where the header announces 30.
    longer.insert(longer.end(), rows.begin(), rows.begin() + WIDTH + 1);
    Bytes windowTooLarge = stream;
    windowTooLarge[0] = 0x88;  // a 64 KiB window; the header's check bits still hold
    // A zlib header read as a 16-bit number must be a multiple of 31: 0x881C is 34844 = 31 * 1124,
    // so the window size is what gets refused.
    windowTooLarge[1] = 0x1C;
    // Bit 0x20 of 0xBB announces a preset dictionary, whose four-byte id follows; 0x78BB = 31 *
    // 997 keeps the header check valid. The deflate data is taken from after the stream's own
    // two-byte header.
    Bytes presetDictionary = {0x78, 0xBB, 0, 0, 0, 1};
    presetDictionary.insert(presetDictionary.end(), stream.begin() + 2, stream.end());
    Bytes badBlock = stream;
    // Byte 2 is the first of the deflate data. Its low three bits are now all set: a final block
    // of type 3, which deflate reserves.
    badBlock[2] = 0xFF;
    // Takes off the four bytes of the Adler-32 and the last two of the deflate data.
    const Bytes cutStream(stream.begin(), stream.end() - 6);
    Bytes wrongHeaderCheck = stream;
    // Changes the header by 4, so it can't remain a multiple of 31, and leaves the dictionary bit
    // alone.
    wrongHeaderCheck[1] ^= 0x04;
    Bytes withJunk = stream;
    for (char c : std::string("junk"))
        withJunk.push_back(static_cast<uint8_t>(c));
    // IDAT chunks must follow one another, so with a tEXt put between these parts the image data
    // ends after its first 20 bytes.
    const Bytes firstPart(stream.begin(), stream.begin() + 20);
    const Bytes rest(stream.begin() + 20, stream.end());
    Bytes hugeLength;
    // 2^31 is one more than the largest length PNG allows. No data or CRC of its own follows the
    // type.
    append32(&hugeLength, 0x80000000u);
    for (char c : std::string("tEXt"))
        hugeLength.push_back(static_cast<uint8_t>(c));
    Bytes withoutEnd = png(idats(stream));
    // An empty IEND is 12 bytes, so this removes it and nothing else.
    withoutEnd.resize(withoutEnd.size() - 12);
    Bytes endWithData = png(idats(stream));
    endWithData.resize(endWithData.size() - 12);
    endWithData = joined({endWithData, chunk("IEND", {1, 2})});
    Bytes ancillaryWrongCrc = chunk("tEXt", {'a', 0, 'b'});
    // The CRC is spoilt after chunk() computed it, unlike the stream damage above. The lower-case
    // first letter of tEXt marks it ancillary, so the picture can do without it.
    ancillaryWrongCrc.back() ^= 1;
    return {
        {"one IDAT", png(idats(stream)), ""},
        {"IDATs of 7 bytes", png(idats(stream, 7)), ""},
        {"stored in IDATs of 100 bytes", png(idats(compressed(rows, 0), 100)), ""},
        {"an empty IDAT first", png(joined({chunk("IDAT", {}), idats(stream)})), ""},
        {"more rows than the image", png(idats(compressed(longer))), ""},
        {"bytes past the stream's end", png(idats(withJunk)), ""},
        {"an IDAT after the stream's end", png(idats(stream), chunk("IDAT", {1, 2, 3})), ""},
        {"an unknown critical chunk after", png(idats(stream), chunk("ABCD", {1})), ""},
        {"a PLTE after", png(idats(stream), chunk("PLTE", {0, 0, 0})), ""},
        {"text with a wrong CRC after", png(idats(stream), ancillaryWrongCrc), ""},
        {"an IEND holding data", endWithData, ""},
        {"a wrong Adler-32", png(idats(wrongCheck)), "IDAT: incorrect data check"},
        {"a wrong Adler-32 in IDATs of 3 bytes", png(idats(wrongCheck, 3)),
         "IDAT: incorrect data check"},
        {"a wrong Adler-32 in an IDAT of its own",
         png(joined({idats(Bytes(wrongCheck.begin(), wrongCheck.end() - 4)),
                     idats(Bytes(wrongCheck.end() - 4, wrongCheck.end()))})),
         "IDAT: incorrect data check"},
        {"fewer rows than the image",
         png(idats(compressed(Bytes(rows.begin(), rows.end() - 5)))), "Not enough image data"},
        {"a stream cut short", png(idats(cutStream)), "Not enough image data"},
        {"a chunk between the IDATs",
         png(joined({idats(firstPart), chunk("tEXt", {'a', 0, 'b'}), idats(rest)})),
         "Not enough image data"},
        {"an unknown filter", png(idats(compressed(badFilter))), "bad adaptive filter value"},
        {"a block of no type", png(idats(badBlock)), "IDAT: invalid block type"},
        {"a wrong zlib header check", png(idats(wrongHeaderCheck)), "IDAT: incorrect header check"},
        {"a preset dictionary", png(idats(presetDictionary)), "IDAT: missing LZ dictionary"},
        {"a window over 32 KiB", png(idats(windowTooLarge)), "IDAT: invalid window size (libpng)"},
        {"a second IHDR after", png(idats(stream), header()), "IHDR: out of place"},
        {"a chunk type with a digit after", png(idats(stream), chunk("AB1D", {})),
         "AB[31]D: invalid chunk type"},
        {"a chunk length over 2^31 after", png(idats(stream), hugeLength),
         "PNG unsigned integer out of range"},
        {"no IEND", withoutEnd, "Read Error"},
    };
}

TEST(ToolPngImageData, DamageThatEveryCrcHoldsOverIsRefusedInLibpngsWords)
{
    const std::vector<Case> all = cases();
    const std::string intact = written(all[0].file, ".png");
    const std::string expectedPcx = scratch(".pcx");
    ToolRun reference = runTool("convert " + q(intact) + " " + q(expectedPcx));
    // Stops the test here on failure, as there would be no picture to compare with.
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const Bytes expected = fixture::readRealFile(expectedPcx);
    for (const Case& c : all) {
        const std::string input = written(c.file, ".png");
        for (const char* command : {"convert", "add"}) {
            const std::string pcx = scratch(".pcx");
            const std::string what = std::string(c.what) + ", " + command;
            ToolRun run = std::string(command) == "add"
                              ? runTool("add " + q(pcx) + " " + q(input) + " --depth 8")
                              : runTool("convert " + q(input) + " " + q(pcx));
            if (std::string(c.message).empty()) {
                EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
                EXPECT_EQ(run.err, "") << what;
                // The expected bytes came from convert, so only its output is compared; for add,
                // success is the exit code and an empty error output.
                if (std::string(command) == "convert") {
                    EXPECT_EQ(fixture::readRealFile(pcx), expected) << what;
                }
            } else {
                EXPECT_EQ(run.exitCode, 1) << what;
                EXPECT_TRUE(oneErrorLine(run, {input + ": damaged PNG: " + c.message + "\n"}))
                    << what << ": " << run.err;
                EXPECT_FALSE(fixture::fileExists(pcx)) << what;
                EXPECT_EQ(leftovers(pcx), 0u) << what;
            }
        }
    }
}

}  // namespace
