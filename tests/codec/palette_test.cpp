// The palette of a page on load: every rule the header selects, the
// 256-colour trailer, and pages followed by bytes that are not theirs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_support.h"
#include "filter/host_records.h"
#include "filter/result_codes.h"
#include "pcx/pcx_palette.h"

namespace {

using codec::Bytes;
using codec::concat;
using codec::repeated;

// Entries as the kernel holds them: blue, green, red, 0.
using Entries = std::vector<uint8_t>;

// Everything is gathered before the bitmap is destroyed, so tests can compare the results without
// holding kernel objects.
struct PaletteResult {
    int32_t result = 0;
    int32_t colorCount = 0;
    uint32_t setPaletteCalls = 0;
    Entries entries;          // what the bitmap holds afterwards
    int32_t position = -1;    // file position afterwards
    uint32_t reads = 0;
};

// A count no load produces, so a test can tell a field left untouched from one set to 0, which is
// what a page without a palette gets.
constexpr int32_t UNSET_COUNT = -77;

// Runs one load on a fresh bitmap and records what it changed. The counters are cumulative, so
// they are sampled after the header is read and subtracted afterwards; reads therefore counts the
// palette load alone.
PaletteResult loadPaletteFrom(int32_t handle, uint32_t pageStart, uint32_t pageEnd)
{
    PaletteResult out;
    PcxHeader header;
    EXPECT_EQ(pcxReadHeader(handle, pageStart, &header), SUCCESS);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    // The function returns a value, so the fatal ASSERT macros cannot be used here and the null
    // case returns by hand.
    EXPECT_NE(bitmap, nullptr);
    if (bitmap == nullptr)
        return out;
    bitmap->colorCount = UNSET_COUNT;
    const uint32_t callsBefore = rkCallCount(RK_CALL_SET_PALETTE);
    const uint32_t readsBefore = rkCallCount(RK_CALL_READ);
    out.result = pcxLoadPalette(handle, &header, pageStart, pageEnd, bitmap);
    out.setPaletteCalls = rkCallCount(RK_CALL_SET_PALETTE) - callsBefore;
    out.reads = rkCallCount(RK_CALL_READ) - readsBefore;
    out.colorCount = bitmap->colorCount;
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    // An entry takes four bytes. The copy is made before the bitmap is destroyed, and entries
    // stays empty when there is no palette.
    if (entries != nullptr && count > 0)
        out.entries.assign(entries, entries + 4 * count);
    // Seeking by 0 from the current place reports the position without moving it.
    out.position = kernelSeek(handle, 0, KERNEL_SEEK_CURRENT);
    rkBitmapDestroy(bitmap);
    return out;
}

// A negative pageEnd stands for the size of the file, so by default the page is taken to reach the
// last byte, even when a second page follows it.
PaletteResult loadPalette(const Bytes& file, uint32_t pageStart = 0, int64_t pageEnd = -1)
{
    codec::OpenFile open(file, "palette");
    return loadPaletteFrom(open.handle, pageStart,
                           static_cast<uint32_t>(pageEnd < 0 ? static_cast<int64_t>(file.size()) : pageEnd));
}

// Arguments come in red, green, blue order, as the file stores them, and are stored reversed with
// a zero fourth byte.
void addEntry(Entries* entries, int red, int green, int blue)
{
    entries->insert(entries->end(), {static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                                     static_cast<uint8_t>(red), 0});
}

// Evenly spaced greys from 0 to 255: four entries give 0, 85, 170, 255, and sixteen go up in steps
// of 17. The count must be at least 2, since count - 1 is the divisor.
Entries greyRamp(int count)
{
    Entries entries;
    for (int i = 0; i < count; ++i)
        addEntry(&entries, i * 255 / (count - 1), i * 255 / (count - 1), i * 255 / (count - 1));
    return entries;
}

// The bytes equal greyRamp(256), because i * 255 / 255 is i. The expected colours alone therefore
// cannot tell a version 3 page from one whose trailer marker is absent; the number of reads does.
Entries identityGrey()
{
    Entries entries;
    for (int i = 0; i < 256; ++i)
        addEntry(&entries, i, i, i);
    return entries;
}

// The entries of count triplets starting at bytes[offset].
Entries fromTriplets(const uint8_t* triplets, int count)
{
    Entries entries;
    for (int i = 0; i < count; ++i)
        addEntry(&entries, triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2]);
    return entries;
}

// Skips the marker byte, leaving the 768 bytes of colour triplets.
Entries trailerEntries(const Bytes& trailer)
{
    return fromTriplets(trailer.data() + 1, 256);
}

// A header colour map whose every byte differs: colour i is (3i + 1, 3i + 2, 3i + 3) x 5.
fixture::HeaderFields specWithColourMap(uint8_t bitsPerPixel, uint8_t planes, uint8_t version)
{
    fixture::HeaderFields fields = fixture::headerFor(8, 2, bitsPerPixel, planes);
    fields.version = version;
    // The largest value is 48 * 5 = 240, so nothing wraps and a triplet taken from the wrong place
    // gives different colours.
    for (int i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>((i + 1) * 5);
    return fields;
}

// A page of height rows, each plane line of the fields's bytes per line, filled with value.
Bytes pageOf(const fixture::HeaderFields& fields, uint8_t value, const Bytes& trailer = {})
{
    // The window is inclusive at both ends, hence the + 1. A row contributes one line for each
    // plane.
    const int rows = fields.yMax - fields.yMin + 1;
    std::vector<Bytes> lines(static_cast<size_t>(rows * fields.planeCount),
                             repeated(value, static_cast<size_t>(fields.bytesPerLine)));
    return fixture::page(fields, lines, trailer);
}

struct HeaderRuleCase {
    const char* what;
    uint8_t bitsPerPixel, planes, version;
    int32_t colorCount;
    Entries expected;  // empty: taken from the colour map's first colorCount triplets
};

// Version 3 gives a grey ramp whatever the layout. Version 4 with three bits in total gives fixed
// primaries, whether as three planes or as one plane of three bits. The remaining cases take the
// header's colour map. Three bits still give 16 colours, not 8.
TEST(LoadPalette, HeaderRulesGiveTheirColours)
{
    Entries primaries;
    // Bit 2 of the index is red, bit 1 green and bit 0 blue, so entry 5 is red plus blue and entry
    // 3 is green plus blue. Entries 8 to 15 are black.
    for (int i = 0; i < 16; ++i)
        addEntry(&primaries, i < 8 && (i & 4) ? 255 : 0, i < 8 && (i & 2) ? 255 : 0,
                 i < 8 && (i & 1) ? 255 : 0);
    const std::vector<HeaderRuleCase> cases = {
        {"version 3, 1 bit", 1, 1, 3, 2, greyRamp(2)},
        {"version 3, 2 planes", 1, 2, 3, 4, greyRamp(4)},
        {"version 3, 4 planes", 1, 4, 3, 16, greyRamp(16)},
        {"version 3, 3 planes", 1, 3, 3, 16, greyRamp(16)},
        {"version 4, 3 planes", 1, 3, 4, 16, primaries},
        {"version 4, 1 plane of 3 bits", 3, 1, 4, 16, primaries},
        {"version 5, 3 planes", 1, 3, 5, 16, {}},
        {"version 4, 4 planes", 1, 4, 4, 16, {}},
        {"version 5, 1 plane of 4 bits", 4, 1, 5, 16, {}},
        {"version 0, 2 planes", 1, 2, 0, 4, {}},
        {"version 5, 1 plane of 2 bits", 2, 1, 5, 4, {}},
    };
    for (const HeaderRuleCase& c : cases) {
        const fixture::HeaderFields fields = specWithColourMap(c.bitsPerPixel, c.planes, c.version);
        const PaletteResult got = loadPalette(pageOf(fields, 0x11));
        // An empty expectation means the first colorCount triplets of this case's own colour map.
        const Entries expected =
            c.expected.empty() ? fromTriplets(fields.colorMap, c.colorCount) : c.expected;
        EXPECT_EQ(got.result, SUCCESS) << c.what;
        EXPECT_EQ(got.colorCount, c.colorCount) << c.what;
        EXPECT_EQ(got.setPaletteCalls, 1u) << c.what;
        EXPECT_EQ(got.entries, expected) << c.what;
        EXPECT_EQ(got.reads, 0u) << c.what << ": the header alone decides";
        // Reading the header left the file at byte 128, and a load decided by the header must
        // leave it there.
        EXPECT_EQ(got.position, 128) << c.what;
    }
}

// The products cover 0, 5, 6, 7, 9, 16, 24, 32 and 65025 bits in total. The load succeeds and sets
// the count to 0, not leaving it unset, but hands the bitmap no palette.
TEST(LoadPalette, TotalBitsWithoutColoursSetNoPalette)
{
    struct Case {
        uint8_t bitsPerPixel, planes;
    };
    for (Case c : {Case{8, 0}, Case{5, 1}, Case{1, 6}, Case{7, 1}, Case{8, 2}, Case{8, 3}, Case{8, 4},
                   Case{1, 9}, Case{255, 255}})
        for (int version : {3, 5}) {
            const fixture::HeaderFields fields =
                specWithColourMap(c.bitsPerPixel, c.planes, static_cast<uint8_t>(version));
            // The 800 bytes after the header leave room for a 769-byte trailer, so it is the total
            // bits, not a short file, that rule out a palette.
            const PaletteResult got = loadPalette(concat(fixture::header(fields), repeated(0, 800)));
            EXPECT_EQ(got.result, SUCCESS);
            EXPECT_EQ(got.colorCount, 0) << int{c.planes} << " x " << int{c.bitsPerPixel};
            EXPECT_EQ(got.setPaletteCalls, 0u) << int{c.planes} << " x " << int{c.bitsPerPixel};
            EXPECT_EQ(got.position, 128);
        }
}

TEST(LoadPalette, ColourCountFollowsTotalBits)
{
    // Indexed by total bits: 1, 2, 3, 4 and 8 have colours, and the gaps between and beyond them
    // give 0.
    const int32_t expected[] = {0, 2, 4, 16, 16, 0, 0, 0, 256, 0, 0};
    for (int32_t bits = 0; bits < 11; ++bits)
        EXPECT_EQ(pcxColorCount(bits), expected[bits]) << bits;
    for (int32_t bits : {16, 24, 32, 256, 65025, -1})
        EXPECT_EQ(pcxColorCount(bits), 0) << bits;
}

// The two colours are red, green, blue triplets that go into the first six bytes of the colour
// map.
struct TwoColourCase {
    const char* what;
    uint16_t paletteInfo;
    uint8_t first[3], second[3];
    bool blackAndWhite;
};

// Info values other than 1 and 2 give black and white. Info 1 also does when the two colours
// differ by at most 4 in each channel, in either direction: 10, 20, 30 against 14, 16, 34 still
// counts as alike, while a red of 15 does not. Otherwise the map's colours are used. The 0x0101
// case shows that the whole 16-bit value is compared, not its low byte.
TEST(LoadPalette, TwoColourRule)
{
    const TwoColourCase cases[] = {
        {"info 1, nearly alike", 1, {0, 0, 0}, {1, 1, 1}, true},
        {"info 1, identical", 1, {90, 90, 90}, {90, 90, 90}, true},
        {"info 1, differences of 4", 1, {10, 20, 30}, {14, 16, 34}, true},
        {"info 1, red differs by 5", 1, {10, 20, 30}, {15, 20, 30}, false},
        {"info 2, green differs", 2, {0, 0, 0}, {1, 200, 1}, false},
        {"info 1, ones raised", 1, {1, 2, 0}, {255, 1, 254}, false},
        {"info 0", 0, {0, 0, 0}, {255, 255, 255}, true},
        {"info 3", 3, {0, 0, 0}, {255, 255, 255}, true},
        {"info 0x0101", 0x0101, {0, 0, 0}, {200, 100, 50}, true},
    };
    for (const TwoColourCase& c : cases) {
        for (int version : {0, 2, 5}) {
            fixture::HeaderFields fields = fixture::headerFor(8, 2, 1, 1);
            fields.version = static_cast<uint8_t>(version);
            fields.paletteInfo = c.paletteInfo;
            std::memcpy(fields.colorMap, c.first, 3);
            std::memcpy(fields.colorMap + 3, c.second, 3);
            // The rest of the map gets a value that neither expected colour contains, so reading
            // past the first two triplets would show.
            std::memset(fields.colorMap + 6, 0x77, 42);
            Entries expected;
            if (c.blackAndWhite) {
                addEntry(&expected, 0, 0, 0);
                addEntry(&expected, 255, 255, 255);
            } else {
                // A channel of exactly 1 becomes 255 and other values stay: 1, 2, 0 turns into
                // 255, 2, 0, and 255, 1, 254 into 255, 255, 254.
                auto raise = [](uint8_t v) { return v == 1 ? 255 : int{v}; };
                addEntry(&expected, raise(c.first[0]), raise(c.first[1]), raise(c.first[2]));
                addEntry(&expected, raise(c.second[0]), raise(c.second[1]), raise(c.second[2]));
            }
            const PaletteResult got = loadPalette(pageOf(fields, 0x0F));
            EXPECT_EQ(got.colorCount, 2) << c.what;
            EXPECT_EQ(got.entries, expected) << c.what << ", version " << version;
        }
    }
    // Version 3 is grey whatever the map and info say.
    fixture::HeaderFields fields = fixture::headerFor(8, 2, 1, 1);
    fields.version = 3;
    fields.paletteInfo = 2;
    fields.colorMap[3] = 200;
    // With info 2 another version would take its colours from the map, so a grey result shows that
    // the version is considered first.
    EXPECT_EQ(loadPalette(pageOf(fields, 0)).entries, greyRamp(2));
}

// expectReads separates a page that was searched for a trailer from one whose version settled the
// matter without touching the file.
struct TrailerCase {
    const char* what;
    uint8_t version;
    bool markerIntact;
    bool expectTrailer;
    bool expectReads;
};

// Versions other than 3 look for the trailer and fall back to grey when the marker byte is not
// 0x0C. Version 3 ignores even an intact trailer. Both layouts have eight bits in total, as one
// plane of eight bits or eight planes of one.
TEST(LoadPalette, TwoHundredFiftySixColoursComeFromTheTrailer)
{
    const Bytes trailer = fixture::trailer(3);
    const TrailerCase cases[] = {
        {"version 5", 5, true, true, true},
        {"version 6", 6, true, true, true},
        {"version 0", 0, true, true, true},
        {"version 5, other marker", 5, false, false, true},
        {"version 3", 3, true, false, false},
    };
    for (const TrailerCase& c : cases)
        for (int planes : {1, 8}) {
            fixture::HeaderFields fields = fixture::headerFor(6, 3, static_cast<uint8_t>(8 / planes),
                                                          static_cast<uint8_t>(planes));
            fields.version = c.version;
            Bytes changed = trailer;
            if (!c.markerIntact)
                changed[0] = 0x0D;
            const PaletteResult got = loadPalette(pageOf(fields, 0x42, changed));
            // The version is tested first because the version 3 row carries a good trailer that
            // must not be used.
            const Entries expected =
                c.version == 3 ? greyRamp(256) : (c.expectTrailer ? trailerEntries(trailer) : identityGrey());
            EXPECT_EQ(got.result, SUCCESS) << c.what;
            EXPECT_EQ(got.colorCount, 256) << c.what;
            EXPECT_EQ(got.setPaletteCalls, 1u) << c.what;
            EXPECT_EQ(got.entries, expected) << c.what << ", " << planes << " planes";
            EXPECT_EQ(got.reads > 0, c.expectReads) << c.what;
            // Looking for the trailer moves the file position, and the load has to move it back so
            // the caller can go on to decode the image.
            EXPECT_EQ(got.position, 128) << c.what << ": back at the image data";
        }
}

TEST(LoadPalette, PageEndingBefore769GivesSeekError)
{
    fixture::HeaderFields fields = fixture::headerFor(4, 1, 8, 1);
    // 768 is one byte less than a trailer needs. The load must fail before it touches the count or
    // the palette.
    for (size_t size : {128u, 500u, 768u}) {
        Bytes file = concat(fixture::header(fields), repeated(0x01, size - 128));
        const PaletteResult got = loadPalette(file);
        EXPECT_EQ(got.result, ERROR_SEEK) << size;
        EXPECT_EQ(got.colorCount, UNSET_COUNT) << size;
        EXPECT_EQ(got.setPaletteCalls, 0u) << size;
    }
    // 769 bytes: the trailer would overlap the header; no marker there, so grey.
    Bytes file = concat(fixture::header(fields), repeated(0x01, 769 - 128));
    const PaletteResult got = loadPalette(file);
    EXPECT_EQ(got.result, SUCCESS);
    // The trailer position works out as 769 - 769 = 0, the first byte of the header, which is not
    // the 0x0C marker.
    EXPECT_EQ(got.entries, identityGrey());
}

// The kernel delivering fewer bytes than the page holds is its failure, not a
// page without a trailer: the grey ramp would stand in for the page's own
// colours, and the load would report a wrong picture as right.
TEST(LoadPalette, TrailerCutShortByTheKernelIsAReadError)
{
    // A window taller than the data, so that only the page's end is looked at.
    const Bytes trailer = fixture::trailer(9);
    fixture::HeaderFields fields = fixture::headerFor(4, 2, 8, 1);
    const Bytes data = pageOf(fields, 0x05);
    fields.yMax = 1000;
    // The header is written again after yMax was raised, followed by the two rows without their
    // old 128-byte header. The scan then runs out of page before it reaches the claimed data size,
    // and the trailer can only be found from the page's end.
    const Bytes file = concat(concat(fixture::header(fields), Bytes(data.begin() + 128, data.end())), trailer);
    codec::OpenFile open(file);
    PcxHeader header;
    ASSERT_EQ(pcxReadHeader(open.handle, 0, &header), SUCCESS);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    ASSERT_NE(bitmap, nullptr);
    // Find how many reads a clean load makes, then cut each one short in turn.
    const uint32_t before = rkCallCount(RK_CALL_READ);
    ASSERT_EQ(pcxLoadPalette(open.handle, &header, 0, static_cast<uint32_t>(file.size()), bitmap), SUCCESS);
    const uint32_t reads = rkCallCount(RK_CALL_READ) - before;
    // At least one read for the scan and one for the trailer; with fewer, the loop below would not
    // exercise both.
    ASSERT_GE(reads, 2u);
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    ASSERT_EQ(count, 256);
    // 256 entries of four bytes make 1024.
    EXPECT_EQ(Entries(entries, entries + 1024), trailerEntries(trailer));
    // A short read of the data's scan only makes it read on; a short read of
    // the trailer itself must fail the palette.
    bool sawReadError = false;
    for (uint32_t n = 1; n <= reads; ++n) {
        // A fresh bitmap per round keeps colours left by an earlier load from passing as this
        // round's result. The file handle is kept and not rewound, so a load starts from wherever
        // the previous one left the position.
        rkBitmapDestroy(bitmap);
        bitmap = rkBitmapCreate(1, 1, 8);
        bitmap->colorCount = UNSET_COUNT;
        const uint32_t calls = rkCallCount(RK_CALL_SET_PALETTE);
        // Clearing first drops the plan of the previous round. The new one cuts short the n-th
        // read counted from here.
        rkFaultClear();
        rkFaultPlan(RK_CALL_READ, n, RK_FAULT_SHORT);
        const int32_t rc = pcxLoadPalette(open.handle, &header, 0, static_cast<uint32_t>(file.size()), bitmap);
        // If the fault did not fire, the round would only repeat the clean load and prove nothing.
        EXPECT_EQ(rkFaultFired(), 1) << n;
        if (rc == SUCCESS) {
            entries = rkBitmapPalette(bitmap, &count);
            ASSERT_EQ(count, 256) << n;
            EXPECT_EQ(Entries(entries, entries + 1024), trailerEntries(trailer)) << n;
            continue;
        }
        // A failed load must leave no trace: the count keeps its marker value and no palette was
        // set.
        EXPECT_EQ(rc, ERROR_READ) << n;
        EXPECT_EQ(bitmap->colorCount, UNSET_COUNT) << n;
        EXPECT_EQ(rkCallCount(RK_CALL_SET_PALETTE), calls) << n;
        sawReadError = true;
    }
    // Without this check the test would pass even if each shortened read ended in success.
    EXPECT_TRUE(sawReadError) << "the short 768-byte read of the trailer fails the palette";
    rkFaultClear();
    rkBitmapDestroy(bitmap);
}

// Whatever single kernel call fails, and however, the palette is the page's
// own trailer or the load fails with nothing set: never the grey ramp, never
// the stale trailer of the bytes after the page, and the file left at the
// image data whenever it succeeds.
TEST(LoadPalette, EveryKernelFaultGivesTheTrailerOrAnError)
{
    const Bytes ownTrailer = fixture::trailer(1);
    const Bytes staleTrailer = fixture::trailer(2);
    const Bytes first = pageOf(fixture::headerFor(30, 4, 8, 1), 0x21, ownTrailer);
    // The page end passed below is the end of the whole file, so the last 769 bytes belong to the
    // second page. Choosing by the page's end alone would return staleTrailer.
    const Bytes file = concat(first, pageOf(fixture::headerFor(30, 2, 8, 1), 0x22, staleTrailer));
    int32_t failures = 0;
    for (RkCallKind kind : {RK_CALL_READ, RK_CALL_SEEK})
        for (RkFaultKind fault : {RK_FAULT_FAIL, RK_FAULT_SHORT, RK_FAULT_ELSEWHERE})
            for (uint32_t n = 1; n <= 8; ++n) {
                codec::OpenFile open(file);
                PcxHeader header;
                ASSERT_EQ(pcxReadHeader(open.handle, 0, &header), SUCCESS);
                BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
                bitmap->colorCount = UNSET_COUNT;
                const uint32_t calls = rkCallCount(RK_CALL_SET_PALETTE);
                rkFaultClear();
                rkFaultPlan(kind, n, fault);
                const int32_t rc =
                    pcxLoadPalette(open.handle, &header, 0, static_cast<uint32_t>(file.size()), bitmap);
                // Whether the fault fired has to be read before the plan is cleared. Clearing
                // comes before the checks because a plan still pending for a seek could otherwise
                // hit the position check below.
                const bool fired = rkFaultFired() != 0;
                rkFaultClear();
                SCOPED_TRACE(testing::Message() << "fault " << fault << " on call " << n << " of kind " << kind);
                if (rc != SUCCESS) {
                    // A load may fail only because of the planned fault, so an error in a round
                    // where nothing fired is a failure of its own.
                    EXPECT_TRUE(fired);
                    EXPECT_TRUE(rc == ERROR_SEEK || rc == ERROR_READ) << rc;
                    EXPECT_EQ(bitmap->colorCount, UNSET_COUNT);
                    EXPECT_EQ(rkCallCount(RK_CALL_SET_PALETTE), calls);
                    ++failures;
                } else {
                    int32_t count = 0;
                    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
                    ASSERT_EQ(count, 256);
                    EXPECT_EQ(Entries(entries, entries + 1024), trailerEntries(ownTrailer));
                    EXPECT_EQ(kernelSeek(open.handle, 0, KERNEL_SEEK_CURRENT), 128);
                }
                rkBitmapDestroy(bitmap);
            }
    // Guards against a fault plan that has no effect, which would let all rounds pass as
    // successes.
    EXPECT_GT(failures, 0);
}

// Two pages in one file: the first with its trailer, then a second whose
// bytes follow it; only the first is listed (or the file is plain PCX).
struct StaleFile {
    Bytes bytes;
    uint32_t pageStart;
    Bytes ownTrailer, staleTrailer;
};

// In both files the page end passed is the end of the file, where the second page's trailer lies.
// The page's own trailer can only be found by walking the run-length data from the header to where
// the window is filled.
TEST(LoadPalette, StaleBytesAfterAPageDoNotLendItTheirTrailer)
{
    const Bytes own = fixture::trailer(5);
    const Bytes stale = fixture::trailer(6);
    const Bytes first = pageOf(fixture::headerFor(20, 5, 8, 1), 0x33, own);
    const Bytes second = pageOf(fixture::headerFor(40, 9, 8, 1), 0x44, stale);
    const Bytes plain = concat(first, second);
    const Bytes container = concat(fixture::directory({4100}), plain);
    struct Case {
        const char* what;
        Bytes file;
        uint32_t pageStart;
    };
    for (const Case& c : {Case{"plain file", plain, 0}, Case{"unlisted DCX page", container, 4100}}) {
        const PaletteResult got = loadPalette(c.file, c.pageStart);
        EXPECT_EQ(got.result, SUCCESS) << c.what;
        EXPECT_EQ(got.entries, trailerEntries(own)) << c.what;
        EXPECT_EQ(got.position, static_cast<int32_t>(c.pageStart + 128)) << c.what;
    }
    // Without a trailer of its own the page's end decides, as for any page.
    const Bytes bare = concat(pageOf(fixture::headerFor(20, 5, 8, 1), 0x33), second);
    // After the first page's data comes the second page's header, not a marker, so the 769 bytes
    // at the end of the file are used.
    EXPECT_EQ(loadPalette(bare).entries, trailerEntries(stale));
    // The stale page itself, at its own offset, keeps its own trailer.
    EXPECT_EQ(loadPalette(plain, static_cast<uint32_t>(first.size())).entries, trailerEntries(stale));
}

// The pages differ in size, so their trailers lie at uneven offsets. Here the exact end of each
// page is passed, unlike in the tests with stale bytes.
TEST(LoadPalette, EachDcxPageGetsTheTrailerThatEndsAtItsEnd)
{
    std::vector<Bytes> trailers, pages;
    for (uint8_t i = 0; i < 3; ++i) {
        trailers.push_back(fixture::trailer(static_cast<uint8_t>(10 + i)));
        pages.push_back(pageOf(fixture::headerFor(10 + i, 3 + i, 8, 1), static_cast<uint8_t>(i), trailers.back()));
    }
    const Bytes file = fixture::dcx(pages);
    // The first page starts at 4100 and the others follow without gaps, so one page's end is the
    // next one's start.
    uint32_t start = 4100;
    for (size_t i = 0; i < pages.size(); ++i) {
        const uint32_t end = start + static_cast<uint32_t>(pages[i].size());
        const PaletteResult got = loadPalette(file, start, end);
        EXPECT_EQ(got.entries, trailerEntries(trailers[i])) << "page " << i;
        EXPECT_EQ(got.position, static_cast<int32_t>(start + 128)) << "page " << i;
        start = end;
    }
}

// Pages whose run-length data the end scan must walk through exactly.
TEST(LoadPalette, DataEndIsFoundThroughRunsAndChunks)
{
    const Bytes own = fixture::trailer(7);
    // A scan that stops at the wrong byte finds no marker there and falls back to the end of the
    // file. This trailer then gives it away, since its colours differ from the page's own.
    const Bytes stale = concat(fixture::header(fixture::headerFor(4, 4, 8, 1)),
                               concat(repeated(0x01, 64), fixture::trailer(8)));
    struct Case {
        const char* what;
        int32_t width, height;  // window; bytes per line = width (even)
        uint8_t planes;
        Bytes data;
    };
    // The marker 0xC3 is byte 4095 counting from 0, the last of a 4096-byte chunk, and its value
    // byte opens the next one. The output is 4095 + 3 + 102 = 4200 bytes, which is 100 x 42.
    Bytes literalsThenMarker = concat(repeated(0x01, 4095), {0xC3, 0x07});
    literalsThenMarker = concat(literalsThenMarker, repeated(0x02, 102));  // 4200 bytes out
    // The run's value byte is both the first byte of the second chunk and the last byte of the
    // data: 4095 + 5 = 4100, which is 100 x 41.
    Bytes markerEndsData = concat(repeated(0x01, 4095), {0xC5, 0x07});   // 4100 bytes out
    // A 4 x 2 window needs 8 bytes. The first case yields 6 + 5 = 11, so the scan must accept a
    // run that passes the end. In the count-0 case, markers 0xC0 use up a value byte but yield
    // nothing, even when that byte is 0x0C; the output is 1 + 3 + 4 = 8.
    const Case cases[] = {
        {"runs across lines, last run overshoots", 4, 2, 1, {0xC6, 0x11, 0xC5, 0x22}},
        {"last run ends exactly at the end", 4, 2, 1, {0xC4, 0x11, 0xC4, 0x22}},
        {"a run leaves one literal", 4, 2, 1, {0xC7, 0x11, 0x22}},
        {"marker at a chunk's last byte", 100, 42, 1, literalsThenMarker},
        {"value byte in the next chunk ends the data", 100, 41, 1, markerEndsData},
        {"count-0 markers inside the data", 4, 2, 1, {0xC0, 0x0C, 0x01, 0xC0, 0xC0, 0xC3, 0x02, 0x03, 0x03, 0x03, 0x03}},
        {"eight planes of one bit", 2, 3, 8, repeated(0x05, 48)},
        {"no rows", 4, 0, 1, {}},
        {"long runs", 300, 100, 1, []() {
             Bytes b;
             // 476 full runs of 63 give 29988 bytes, and the closing run of 12, marker 0xCC,
             // brings the total to 30000 = 300 x 100.
             for (int i = 0; i < 30000 / 63; ++i)
                 b = concat(b, {0xFF, 0x09});
             return concat(b, {0xC0 + 30000 % 63, 0x09});
         }()},
    };
    for (const Case& c : cases) {
        // The fixture is asked for at least one row, and the fields are then overwritten. A height
        // of 0 becomes yMax = -1, a window without rows whose trailer follows the header directly.
        fixture::HeaderFields fields = fixture::headerFor(c.width, c.height > 0 ? c.height : 1, 8 / c.planes, c.planes);
        fields.bitsPerPixel = static_cast<uint8_t>(8 / c.planes);
        fields.bytesPerLine = static_cast<int16_t>(c.width);
        fields.yMax = static_cast<int16_t>(c.height - 1);
        const Bytes page = concat(concat(fixture::header(fields), c.data), own);
        const PaletteResult got = loadPalette(concat(page, stale));
        EXPECT_EQ(got.entries, trailerEntries(own)) << c.what;
        EXPECT_EQ(got.position, 128) << c.what;
    }
}

// The header claims 30000 rows of 32767 bytes, about 983 million, while the page is 128 + 50 + 769
// = 947 bytes long. The scan runs into the page's end first, and the trailer is then taken from
// there.
TEST(LoadPalette, WindowClaimingMoreThanThePageHoldsFallsBackToThePageEnd)
{
    const Bytes own = fixture::trailer(4);
    fixture::HeaderFields fields = fixture::headerFor(100, 30000, 8, 1);
    fields.bytesPerLine = 32767;
    const Bytes page = concat(concat(fixture::header(fields), repeated(0x01, 50)), own);
    const PaletteResult got = loadPalette(page);
    EXPECT_EQ(got.entries, trailerEntries(own));
    // The scan reads no more than the page: a few chunks, not the window's claim.
    EXPECT_LE(got.reads, 6u);
    // Window of zero or negative size, or no bytes per line: the trailer right
    // after the header is taken when the page is long enough to hold one.
    for (int bytesPerLine : {0, -2}) {
        fixture::HeaderFields empty = fixture::headerFor(10, 2, 8, 1);
        empty.bytesPerLine = static_cast<int16_t>(bytesPerLine);
        // A second trailer at the end of the file makes the two places distinguishable: a load
        // that went by the page's end would return trailer 11.
        const Bytes stale = concat(fixture::header(empty), fixture::trailer(11));
        EXPECT_EQ(loadPalette(concat(concat(fixture::header(empty), own), stale)).entries,
                  trailerEntries(own))
            << bytesPerLine;
    }
}

// The palette by the rule that looks only at the page's end: the 769 bytes
// there when they start with 0x0C, else the grey ramp.
Entries paletteAtFileEnd(const Bytes& file)
{
    // The file must hold at least 769 bytes, or the unsigned subtraction wraps round. The corpus
    // test below skips shorter files before calling this.
    const size_t at = file.size() - 769;
    if (file[at] != 0x0C)
        return identityGrey();
    return fromTriplets(file.data() + at + 1, 256);
}

// Compares the loader with the simple page-end rule on real files, so the walk through the data
// must not change the palette of an ordinary page.
TEST(LoadPalette, CorpusFilesKeepThePaletteAtTheirEnd)
{
    REQUIRE_CORPUS();
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture::corpusPath(""))) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        const Bytes file = fixture::readRealFile(path);
        // The size is tested first, which keeps the look at the first byte and the header copy
        // below within the file.
        if (file.size() < 128 || file[0] != 0x0A)
            continue;  // not a plain PCX page (a DCX file, the notes)
        PcxHeader header;
        std::memcpy(&header, file.data(), sizeof header);
        // Only pages of eight bits in total look for a trailer, and version 3 uses the grey ramp
        // without looking.
        if (pcxTotalBits(&header) != 8 || header.version == 3)
            continue;
        SCOPED_TRACE(path);
        const int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        ASSERT_NE(handle, -1);
        const PaletteResult got = loadPaletteFrom(handle, 0, static_cast<uint32_t>(file.size()));
        // The result is already a plain copy, so the handle can be closed before the early
        // continue below.
        kernelClose(handle);
        if (file.size() < 769) {
            EXPECT_EQ(got.result, ERROR_SEEK);
            continue;
        }
        EXPECT_EQ(got.result, SUCCESS);
        EXPECT_EQ(got.entries, paletteAtFileEnd(file));
        EXPECT_EQ(got.position, 128);
        ++checked;
    }
    // Keeps the test from passing when the loop found little or nothing to compare. Files too
    // short for a trailer are not counted.
    EXPECT_GE(checked, 18) << "the corpus holds this many 8-bit pages";
}

}  // namespace
