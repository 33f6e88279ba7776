// Pages of DCX files keep their own palettes, and files other programs wrote
// load to the pixels other decoders find in them.
#include "load_support.h"

namespace {

using fixture::Bytes;
using fixture::HeaderFields;
using namespace loadtest;

// A 256-colour page of 6 x 2 pixels whose rows and trailer depend on seed.
Bytes colourPage(uint8_t seed)
{
    HeaderFields fields = fixture::headerFor(6, 2, 8, 1);
    Bytes first{seed, 1, 2, 3, 4, 5};
    Bytes second(6, static_cast<uint8_t>(seed + 100));
    return fixture::page(fields, {first, second}, fixture::trailer(seed));
}

struct PageLoad {
    int32_t rc;
    Bytes palette;
    uint8_t firstPixel;
};

PageLoad loadPage(const std::string& name, int32_t page)
{
    TargetBitmap target(6, 2, 8);
    Recorder recorder;
    LoadCall call = loadCall(name.c_str(), target.bitmap, &recorder);
    call.pageNumber = page;
    PageLoad load{runLoad(call), paletteOf(target.bitmap), 0};
    if (!recorder.rows.empty())
        load.firstPixel = recorder.rows[0].data[0];
    return load;
}

TEST_F(LoadTest, EachContainerPageGetsItsOwnTrailer)
{
    MemoryFile file(fixture::dcx({colourPage(10), colourPage(20), colourPage(30)}));
    for (int32_t page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        PageLoad load = loadPage(file.name, page);
        ASSERT_EQ(load.rc, SUCCESS);
        uint8_t seed = static_cast<uint8_t>(10 * page);
        EXPECT_EQ(load.firstPixel, seed);
        EXPECT_EQ(load.palette, paletteOfTrailer(fixture::trailer(seed)));
    }
}

TEST_F(LoadTest, PageBeforeADeletedPageKeepsItsColours)
{
    // Page 2 of three is deleted by rewriting the directory: slots p1, p3, 0.
    // Its bytes stay where they were, inside page 1's extent, trailer and all.
    Bytes pages[] = {colourPage(10), colourPage(20), colourPage(30)};
    Bytes bytes = fixture::dcx({pages[0], pages[1], pages[2]});
    uint32_t third = DCX_DIRECTORY_SIZE + static_cast<uint32_t>(pages[0].size() + pages[1].size());
    ASSERT_EQ(fixture::getLe32(bytes, 12), third);
    fixture::putLe32(bytes, 8, third);
    fixture::putLe32(bytes, 12, 0);
    MemoryFile file(bytes);

    PageLoad first = loadPage(file.name, 1);
    ASSERT_EQ(first.rc, SUCCESS);
    EXPECT_EQ(first.firstPixel, 10);
    EXPECT_EQ(first.palette, paletteOfTrailer(fixture::trailer(10)));

    PageLoad second = loadPage(file.name, 2);
    ASSERT_EQ(second.rc, SUCCESS);
    EXPECT_EQ(second.firstPixel, 30);
    EXPECT_EQ(second.palette, paletteOfTrailer(fixture::trailer(30)));
}

// What a decoded corpus page is compared with.
enum class Pixels { Index, Rgb };

struct CorpusCase {
    const char* file;
    int32_t page;
    int32_t width;
    int32_t height;
    int32_t depth;        // the bitmap's: 1, 2, 4, 8 or 24
    Pixels pixels;        // palette indices or 24-bit colours
    uint32_t valueHash;   // FNV-1a of the pixel values, one byte per index or three per colour; 0: not known
    uint32_t colourHash;  // FNV-1a of each pixel's red, green, blue through the palette; 0: not compared
};

// Expected hashes were worked out from the files, independently of this
// module, with Pillow 9.4 (pixel values: palette indices, or red, green,
// blue) and with netpbm's pcxtoppm (colours through the palette). Pillow
// takes the plane stride of four one-bit planes from the width rather than
// the bytes per line, so for rose.pcx and p_4_planes.pcx (padded lines) only
// pcxtoppm's colours are compared. pcxtoppm blends a fourth plane of 8 bits
// into the colours as alpha, so dice_rgba.pcx's hash comes from a plain
// decoder written for the purpose, which keeps planes 0 to 2 as they are.
const CorpusCase CORPUS[] = {
    {"ascheepe-show/sample.pcx", 1, 150, 200, 8, Pixels::Index, 0xC1746606u, 0xADF61380u},
    {"debian-allegro5-doc/mask.pcx", 1, 420, 300, 24, Pixels::Rgb, 0x0A1F6E39u, 0},
    {"debian-allegro5-doc/planet.pcx", 1, 49, 49, 8, Pixels::Index, 0x9B6C8D79u, 0x35336576u},
    {"debian-heroes-data/intro.pcx", 1, 320, 200, 8, Pixels::Index, 0xD34C4A86u, 0x5725A8C4u},
    {"debian-libsdl2-image-tests/sample.pcx", 1, 23, 42, 24, Pixels::Rgb, 0xCE966E3Au, 0},
    {"image-rs/24bit.pcx", 1, 435, 353, 24, Pixels::Rgb, 0x46F9D783u, 0},
    {"image-rs/256-palette.pcx", 1, 435, 353, 8, Pixels::Index, 0x76D7831Eu, 0x4C1DD8AEu},
    {"kimageformats/read/16color.pcx", 1, 200, 168, 4, Pixels::Index, 0x8B48BB55u, 0x0FA31F06u},
    {"kimageformats/read/indexed4.pcx", 1, 32, 32, 4, Pixels::Index, 0, 0xB9C3DD92u},
    {"kimageformats/read/rgb.pcx", 1, 32, 32, 24, Pixels::Rgb, 0x134BD24Eu, 0},
    {"kimageformats/read/dice_rgba.pcx", 1, 63, 47, 24, Pixels::Rgb, 0xC89A0785u, 0},
    {"kimageformats/write_format/Format_Mono.pcx", 1, 96, 96, 1, Pixels::Index, 0xED23A70Au, 0},
    {"netpbm-written/netpbm_16col_4planes_offset.pcx", 1, 200, 168, 4, Pixels::Index, 0x5B6645FAu,
     0x0FA31F06u},
    {"netpbm-written/netpbm_16col_packed4bit.pcx", 1, 200, 168, 4, Pixels::Index, 0, 0x0FA31F06u},
    {"netpbm-written/netpbm_4col_2planes.pcx", 1, 320, 200, 2, Pixels::Index, 0xFB3E380Cu, 0},
    {"netpbm-written/netpbm_8col_3planes.pcx", 1, 239, 157, 4, Pixels::Index, 0, 0xBDAB854Bu},
    {"netpbm-written/netpbm_24bit.pcx", 1, 239, 157, 24, Pixels::Rgb, 0xBDAB854Bu, 0},
    {"onyx_image/multipage.dcx", 1, 128, 128, 24, Pixels::Rgb, 0x7539A22Du, 0},
    {"onyx_image/multipage.dcx", 3, 128, 128, 24, Pixels::Rgb, 0x7539A22Du, 0},
    {"pillow/hopper.dcx", 1, 128, 128, 24, Pixels::Rgb, 0x7539A22Du, 0},
    {"pillow/odd_stride.pcx", 1, 371, 150, 8, Pixels::Index, 0x0F07AD9Bu, 0x3EAF854Du},
    {"pillow/p_4_planes.pcx", 1, 1, 1, 4, Pixels::Index, 0, 0x236D9DFEu},
    {"pillow/pil184.pcx", 1, 447, 144, 1, Pixels::Index, 0x106CBF62u, 0},
    {"twelvemonkeys/CGA_BW.PCX", 1, 640, 200, 1, Pixels::Index, 0xF6E8250Eu, 0},
    {"twelvemonkeys/input.dcx", 1, 70, 46, 24, Pixels::Rgb, 0x65D89F02u, 0},
    {"twelvemonkeys/input.pcx", 1, 70, 46, 24, Pixels::Rgb, 0x65D89F02u, 0},
    {"twelvemonkeys/rose.pcx", 1, 38, 48, 4, Pixels::Index, 0, 0x2CFA62B1u},
};

TEST_F(LoadTest, CorpusFilesGiveThePixelsOtherDecodersFind)
{
    REQUIRE_CORPUS();
    for (const CorpusCase& c : CORPUS) {
        SCOPED_TRACE(testing::Message() << c.file << " page " << c.page);
        rkReset();
        std::string path = fixture::corpusPath(c.file);
        TargetBitmap target(c.width, c.height, c.depth);
        LoadCall call = loadCall(path.c_str(), target.bitmap);
        call.pageNumber = c.page;
        ASSERT_EQ(runLoad(call), SUCCESS);
        ASSERT_EQ(rkBitmapRowsDelivered(target.bitmap), c.height);

        Bytes palette = paletteOf(target.bitmap);
        Bytes values;
        Bytes colours;
        for (int32_t y = 0; y < c.height; ++y) {
            const uint8_t* row = rkBitmapRow(target.bitmap, y);
            ASSERT_NE(row, nullptr);
            for (int32_t x = 0; x < c.width; ++x) {
                if (c.pixels == Pixels::Rgb) {
                    values.insert(values.end(), row + 3 * x, row + 3 * x + 3);
                    continue;
                }
                uint32_t index = packedPixel(row, x, c.depth);
                values.push_back(static_cast<uint8_t>(index));
                if (c.colourHash != 0) {
                    ASSERT_LT(4 * index + 2, palette.size());
                    colours.push_back(palette[4 * index + 2]);
                    colours.push_back(palette[4 * index + 1]);
                    colours.push_back(palette[4 * index]);
                }
            }
        }
        if (c.valueHash != 0) {
            EXPECT_EQ(fnv1a(values), c.valueHash);
        }
        if (c.colourHash != 0) {
            EXPECT_EQ(fnv1a(colours), c.colourHash);
        }
        EXPECT_EQ(rkBitmapReleaseCount(target.bitmap), 0);
    }
}

TEST_F(LoadTest, CorpusPixelsAtKnownPlaces)
{
    REQUIRE_CORPUS();
    // First, middle and last pixel as Pillow reports them.
    struct Probe {
        const char* file;
        int32_t width, height, depth;
        uint32_t first, middle, last;  // indices, or 0xRRGGBB for 24 bits
    };
    const Probe probes[] = {
        {"ascheepe-show/sample.pcx", 150, 200, 8, 0, 102, 19},
        {"kimageformats/read/16color.pcx", 200, 168, 4, 0, 7, 0},
        {"netpbm-written/netpbm_4col_2planes.pcx", 320, 200, 2, 0, 3, 2},
        {"debian-libsdl2-image-tests/sample.pcx", 23, 42, 24, 0xFC0201, 0x964F1A, 0x359832},
        {"twelvemonkeys/input.pcx", 70, 46, 24, 0x302F2D, 0xF62F37, 0x344231},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.file);
        std::string path = fixture::corpusPath(p.file);
        TargetBitmap target(p.width, p.height, p.depth);
        LoadCall call = loadCall(path.c_str(), target.bitmap);
        ASSERT_EQ(runLoad(call), SUCCESS);
        auto pixel = [&](int32_t x, int32_t y) -> uint32_t {
            const uint8_t* row = rkBitmapRow(target.bitmap, y);
            if (p.depth == 24)
                return static_cast<uint32_t>(row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
            return packedPixel(row, x, p.depth);
        };
        EXPECT_EQ(pixel(0, 0), p.first);
        EXPECT_EQ(pixel(p.width / 2, p.height / 2), p.middle);
        EXPECT_EQ(pixel(p.width - 1, p.height - 1), p.last);
    }
}

// Malformed files of other programs: each loads or is refused, never more.
TEST_F(LoadTest, MalformedCorpusFilesLoadSafely)
{
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int32_t width, height, depth;
    };
    const Case cases[] = {
        {"pillow/01r_00.pcx", 88, 52, 8},
        {"pillow/ossfuzz-4836216264589312.pcx", 1, 1, 2},
        {"pillow/pcx_overrun.bin", 447, 144, 1},
        {"pillow/pcx_overrun2.bin", 256, 1, 2},
        {"kimageformats/read/ccbug_463951.pcx", 581, 400, 8},
        {"kimageformats/read/mono.pcx", 581, 400, 1},
        {"kimageformats/read/ICONDOC.pcx", 640, 350, 4},
        {"twelvemonkeys/animals.pcx", 239, 157, 4},
        {"twelvemonkeys/CGA_FSD.PCX", 320, 200, 2},
        {"twelvemonkeys/no-palette-monochrome.pcx", 128, 152, 1},
        {"debian-heroes-data/erase.pcx", 320, 200, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        rkReset();
        std::string path = fixture::corpusPath(c.file);
        TargetBitmap target(c.width, c.height, c.depth);
        LoadCall call = loadCall(path.c_str(), target.bitmap);
        int32_t rc = runLoad(call);
        EXPECT_TRUE(rc == SUCCESS || rc == ERROR_FORMAT || rc == ERROR_SEEK) << rc;
        if (rc == SUCCESS) {
            EXPECT_EQ(rkBitmapRowsDelivered(target.bitmap), c.height);
        }
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
    }
}

}  // namespace
