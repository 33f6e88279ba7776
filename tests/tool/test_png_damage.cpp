// A PNG whose zlib stream or chunk layout is damaged although every chunk's
// CRC holds is refused by convert and add in one line naming the file, in
// libpng's words, leaving no file, whether its rows are read as the save
// asks for them or whole; what libpng reads past after the image still
// passes, and the picture is read as the intact file is.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

void append32(Bytes* bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk with its length and a CRC that holds.
Bytes chunk(const std::string& type, const Bytes& data)
{
    Bytes bytes;
    append32(&bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), type.begin(), type.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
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

constexpr uint32_t WIDTH = 40;
constexpr uint32_t HEIGHT = 30;
const Bytes SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A 40 x 30 grey picture, not interlaced, whose rows are read as the save
// asks for them; with alpha (read whole), 20 x 30 in the same bytes.
Bytes header(bool alpha = false)
{
    Bytes fields;
    append32(&fields, alpha ? WIDTH / 2 : WIDTH);
    append32(&fields, HEIGHT);
    const Bytes notInterlaced = {8, static_cast<uint8_t>(alpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                               : PNG_COLOR_TYPE_GRAY),
                                 0, 0, 0};
    fields.insert(fields.end(), notInterlaced.begin(), notInterlaced.end());
    return chunk("IHDR", fields);
}

// The rows of the picture with their filter bytes: each filter in turn over
// a ramp (with alpha: every other byte opaque), as a reader sees them after
// inflating.
Bytes filteredRows(bool alpha = false)
{
    Bytes rows;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        rows.push_back(static_cast<uint8_t>(alpha ? 0 : y % 5));
        for (uint32_t x = 0; x < WIDTH; ++x)
            rows.push_back(static_cast<uint8_t>(alpha && x % 2 == 1 ? 255 : x * 7 + y * 3));
    }
    return rows;
}

// A zlib stream of the data at the level (0: in stored blocks).
Bytes compressed(const Bytes& data, int level = 6)
{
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
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        const Bytes part = chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                               stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes png(const Bytes& imageChunks, const Bytes& after = {}, bool alpha = false)
{
    return joined({SIGNATURE, header(alpha), imageChunks, after, chunk("IEND", {})});
}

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

std::vector<Case> cases()
{
    const Bytes rows = filteredRows();
    const Bytes stream = compressed(rows);
    const Bytes wrongCheck = withLastByteChanged(stream);
    Bytes badFilter = rows;
    badFilter[(WIDTH + 1) * 4] = 5;
    Bytes longer = rows;
    longer.insert(longer.end(), rows.begin(), rows.begin() + WIDTH + 1);
    Bytes windowTooLarge = stream;
    windowTooLarge[0] = 0x88;  // a 64 KiB window; the header's check bits still hold
    windowTooLarge[1] = 0x1C;
    Bytes presetDictionary = {0x78, 0xBB, 0, 0, 0, 1};
    presetDictionary.insert(presetDictionary.end(), stream.begin() + 2, stream.end());
    Bytes badBlock = stream;
    badBlock[2] = 0xFF;
    const Bytes cutStream(stream.begin(), stream.end() - 6);
    Bytes wrongHeaderCheck = stream;
    wrongHeaderCheck[1] ^= 0x04;
    Bytes withJunk = stream;
    for (char c : std::string("junk"))
        withJunk.push_back(static_cast<uint8_t>(c));
    const Bytes firstPart(stream.begin(), stream.begin() + 20);
    const Bytes rest(stream.begin() + 20, stream.end());
    Bytes hugeLength;
    append32(&hugeLength, 0x80000000u);
    for (char c : std::string("tEXt"))
        hugeLength.push_back(static_cast<uint8_t>(c));
    Bytes withoutEnd = png(idats(stream));
    withoutEnd.resize(withoutEnd.size() - 12);
    Bytes endWithData = png(idats(stream));
    endWithData.resize(endWithData.size() - 12);
    endWithData = joined({endWithData, chunk("IEND", {1, 2})});
    Bytes ancillaryWrongCrc = chunk("tEXt", {'a', 0, 'b'});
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
        // libpng inflates once more after the last row, from the chunk the
        // rows end in or the next one, and reads past any IDAT chunks after
        // that: a check that lies further on is not compared. The rows are
        // the intact file's.
        {"a wrong Adler-32 in IDATs of 3 bytes, chunks past the rows' end",
         png(idats(wrongCheck, 3)), ""},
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

// The cases' files each read by convert and by add: one that gives an
// error gives it in one line and leaves no file; one that does not gives
// the first case's picture.
void expectReadAsTheCasesSay(const std::vector<Case>& all)
{
    const std::string intact = written(all[0].file, ".png");
    const std::string expectedPcx = scratch(".pcx");
    ToolRun reference = runTool("convert " + q(intact) + " " + q(expectedPcx));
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

TEST(ToolPngDamage, DamageThatEveryCrcHoldsOverIsRefusedInLibpngsWords)
{
    expectReadAsTheCasesSay(cases());
}

// A picture with alpha, whose rows are read whole, not as the save asks:
// a wrong check at the zlib stream's end is refused there too.
TEST(ToolPngDamage, AWrongAdler32IsRefusedWhereTheRowsAreReadWhole)
{
    const Bytes stream = compressed(filteredRows(true));
    const Bytes wrongCheck = withLastByteChanged(stream);
    const Bytes wrongCheckApart =
        joined({idats(Bytes(wrongCheck.begin(), wrongCheck.end() - 4)),
                idats(Bytes(wrongCheck.end() - 4, wrongCheck.end()))});
    expectReadAsTheCasesSay({
        {"intact", png(idats(stream), {}, true), ""},
        {"a wrong Adler-32", png(idats(wrongCheck), {}, true), "IDAT: incorrect data check"},
        {"a wrong Adler-32 in an IDAT of its own", png(wrongCheckApart, {}, true),
         "IDAT: incorrect data check"},
        {"bytes past the stream's end", png(idats(joined({stream, {1, 2, 3}})), {}, true), ""},
    });
}

}  // namespace
