// Finding a 256-colour page's trailer right after its image data, against a
// plain scan written out in the test: the same palette and the same reads
// asked of the kernel, for random streams and windows, and page ends before,
// at and after the trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codec_support.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_palette.h"

namespace {

using codec::Bytes;

// The logs of reads are compared entry by entry, so this size is part of the expected result and
// not just a buffer length.
constexpr uint32_t CHUNK = 4096;

// The end of the data for wanted output bytes, reading the file in chunks
// of 4096 bytes from start and never past pageEnd; false when it ends first.
bool referenceDataEnd(int32_t handle, uint64_t wanted, uint32_t start, uint32_t pageEnd, uint64_t* end)
{
    // Nothing wanted means the data ends where it starts, found without a seek or a read, so the
    // log gains no entry here.
    if (wanted == 0) {
        *end = start;
        return true;
    }
    // The window is tested before the seek, so an empty one leaves no call in the log.
    if (start >= pageEnd || kernelSeek(handle, static_cast<int32_t>(start), KERNEL_SEEK_START) != static_cast<int32_t>(start))
        return false;
    Bytes chunk(CHUNK);
    uint64_t position = start;
    // Set when a run's count byte is the last one of a chunk. Its value byte is then the first of
    // the next chunk, and the count has to outlive the buffer being refilled.
    bool markerPending = false;
    uint32_t pendingCount = 0;
    while (position < pageEnd) {
        // From 128 with pageEnd 5000 the reads ask for 4096 and then 776 bytes, so nothing past
        // the page is requested.
        const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(CHUNK, pageEnd - position));
        const int32_t delivered = kernelRead(handle, chunk.data(), asked);
        if (delivered <= 0)
            return false;
        // A short read is walked only as far as it delivered, and the next one carries on from
        // there.
        const uint32_t size = std::min(static_cast<uint32_t>(delivered), asked);
        for (uint32_t i = 0; i < size; ++i) {
            ++position;
            uint64_t produced = 0;
            // The byte after a count byte is a value even when its own top bits are set, so this
            // test must come before the one for a marker.
            if (markerPending) {
                markerPending = false;
                produced = pendingCount;
            } else if ((chunk[i] & 0xC0) != 0xC0) {
                produced = 1;
            } else if (i + 1 == size) {
                markerPending = true;
                pendingCount = chunk[i] & 0x3Fu;
                continue;
            } else {
                // Steps over the value byte, which is why the count is taken from i - 1: C5 41
                // produces 5 bytes and moves position by 2.
                ++i;
                ++position;
                produced = chunk[i - 1] & 0x3Fu;
            }
            // A run may overshoot what is wanted: with 3 left, a run of 5 ends the data after its
            // value byte. Returning here also keeps the unsigned subtraction below from wrapping.
            if (produced >= wanted) {
                *end = position;
                return true;
            }
            wanted -= produced;
        }
    }
    return false;
}

// Tells a refused seek, reported through seekFailed, from a place that merely holds no trailer.
// The colours are assigned only once all 768 bytes have arrived.
bool referenceTrailerAt(int32_t handle, uint32_t position, Bytes& colours, bool& seekFailed)
{
    seekFailed = kernelSeek(handle, static_cast<int32_t>(position), KERNEL_SEEK_START) == -1;
    if (seekFailed)
        return false;
    uint8_t marker = 0;
    // The marker is read on its own, before the colours, because the two requests appear as
    // separate entries in the compared log.
    if (kernelRead(handle, &marker, 1) != 1 || marker != 0x0C)
        return false;
    Bytes read(768);
    if (kernelRead(handle, read.data(), 768) != 768)
        return false;
    colours = read;
    return true;
}

// The palette's colour triplets, or empty for ERROR_SEEK.
Bytes referencePalette(int32_t handle, const PcxHeader& header, uint32_t pageStart, uint32_t pageEnd)
{
    const int64_t height = pcxHeight(&header);
    // Empty dimensions make wanted 0, which puts the first trailer attempt right behind the
    // 128-byte header. Otherwise 39 lines of 700 bytes in one plane want 27300.
    const uint64_t wanted = height <= 0 || header.planeCount == 0 || header.bytesPerLine <= 0
                                ? 0
                                : static_cast<uint64_t>(height * header.planeCount * header.bytesPerLine);
    Bytes colours;
    bool seekFailed = false;
    uint64_t end = 0;
    // The trailer's 769 bytes must fit before pageEnd, or its place is not even sought. A failure
    // here, a refused seek included, leads on to the page's last 769 bytes, and only a seek
    // refused there ends in ERROR_SEEK.
    bool taken = referenceDataEnd(handle, wanted, pageStart + 128, pageEnd, &end) && end + 769 <= pageEnd &&
                 referenceTrailerAt(handle, static_cast<uint32_t>(end), colours, seekFailed);
    if (!taken && !referenceTrailerAt(handle, pageEnd - 769, colours, seekFailed)) {
        if (seekFailed)
            return {};
        colours.clear();
        // With no trailer in either place the palette is a grey ramp, entry i being i, i, i.
        for (int i = 0; i < 256; ++i)
            colours.insert(colours.end(), 3, static_cast<uint8_t>(i));
    }
    // The closing seek back to the image data is logged too, so it is expected of the tested
    // search on every path but ERROR_SEEK.
    kernelSeek(handle, static_cast<int32_t>(pageStart + 128), KERNEL_SEEK_START);
    return colours;
}

// Kind 0 is plain noise, kind 1 mixes literals with runs of 0 to 5, kind 2 has only bytes that
// look like count bytes, and kind 3 is mostly runs of 63 with some 0x0C bytes that resemble a
// trailer's marker.
Bytes stream(uint32_t kind, size_t size, std::mt19937& random)
{
    Bytes data;
    while (data.size() < size) {
        const uint32_t pick = static_cast<uint32_t>(random() % 100);
        if (kind == 0) {
            data.push_back(static_cast<uint8_t>(random()));
        } else if (kind == 1) {
            if (pick < 60) {
                data.push_back(static_cast<uint8_t>(random() % 0xC0));
            } else {
                data.push_back(static_cast<uint8_t>(0xC0 + random() % 6));
                data.push_back(static_cast<uint8_t>(random()));
            }
        } else if (kind == 2) {
            data.push_back(static_cast<uint8_t>(0xC0 + random() % 64));
        } else {
            data.push_back(static_cast<uint8_t>(pick < 90 ? 0xFF : 0x0C));
            data.push_back(static_cast<uint8_t>(random()));
        }
    }
    // A pair may have overshot by one byte. Cutting it can leave a count byte last, which then
    // takes the byte that follows the stream as its value.
    data.resize(size);
    return data;
}

Bytes colourBytes(uint8_t seed)
{
    Bytes trailer = fixture::trailer(seed);
    return Bytes(trailer.begin() + 1, trailer.end());
}

// Lists reads as their count and seeks as -offset - 1, each with its result. A seek to 0 becomes
// -1 and one to 128 becomes -129, so no seek to a valid offset can pass for a read. Other kinds of
// call are dropped.
std::vector<std::pair<int64_t, int64_t>> readsLogged()
{
    std::vector<std::pair<int64_t, int64_t>> reads;
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        if (rkLogGet(i, &call) == 1 && (call.kind == RK_CALL_READ || call.kind == RK_CALL_SEEK))
            reads.emplace_back(call.kind == RK_CALL_READ ? call.count : -call.offset - 1, call.result);
    }
    return reads;
}

// Every way of the search, each a test of its own, skipped where it cannot run.
constexpr codec::WayCase<PcxScanWay> SCAN_WAYS[] = {
    {PCX_SCAN_BYTES, "Bytes", PCX_SCAN_NEEDS[PCX_SCAN_BYTES]},
    {PCX_SCAN_SSE2, "Sse2", PCX_SCAN_NEEDS[PCX_SCAN_SSE2]},
    {PCX_SCAN_AVX512, "Avx512", PCX_SCAN_NEEDS[PCX_SCAN_AVX512]},
};
static_assert(sizeof SCAN_WAYS / sizeof SCAN_WAYS[0] == PCX_SCAN_WAYS, "every way is tested");

using PerfScanWay = codec::WayTest<PcxScanWay>;

TEST_P(PerfScanWay, FindsTheSameTrailerWithTheSameReads)
{
    // The fixed seed gives every way the same 400 pages.
    std::mt19937 random(42);
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t kind = static_cast<uint32_t>(trial % 4);
        const int32_t lineLength = 1 + static_cast<int32_t>(random() % 700);
        const int32_t height = static_cast<int32_t>(random() % 40);
        fixture::HeaderFields fields;
        fields.bitsPerPixel = 8;
        fields.planeCount = 1;
        fields.bytesPerLine = static_cast<int16_t>(lineLength);
        fields.yMax = static_cast<int16_t>(height - 1);
        const Bytes header = fixture::header(fields);
        const Bytes data = stream(kind, random() % 30000, random);
        Bytes page = header;
        page.insert(page.end(), data.begin(), data.end());
        // In about a third of the trials the trailer lands anywhere, even inside the header. The
        // header is parsed from the finished page, so both searches still see the same fields.
        const size_t trailerAt = random() % 3 == 0 ? random() % (page.size() + 1) : page.size();
        Bytes own = {0x0C};
        const Bytes ownColours = colourBytes(static_cast<uint8_t>(trial));
        own.insert(own.end(), ownColours.begin(), ownColours.end());
        page.insert(page.begin() + static_cast<std::ptrdiff_t>(trailerAt), own.begin(), own.end());
        page.insert(page.end(), random() % 3000, static_cast<uint8_t>(random()));
        Bytes last = {0x0C};
        // The other seed gives this trailer different colours, so picking the wrong one of the two
        // shows in the palette.
        const Bytes lastColours = colourBytes(static_cast<uint8_t>(trial + 101));
        last.insert(last.end(), lastColours.begin(), lastColours.end());
        if (random() % 2)
            page.insert(page.end(), last.begin(), last.end());
        // Pulling the end back by up to 899 bytes can cut into a 769-byte trailer or leave it out
        // altogether.
        const uint32_t pageEnd = static_cast<uint32_t>(page.size()) - (random() % 4 == 0 ? static_cast<uint32_t>(random() % 900) : 0);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", length " << lineLength << ", height " << height);

        codec::OpenFile file(page, "perf-scan");
        ASSERT_NE(file.handle, -1);
        PcxHeader parsed;
        std::memcpy(&parsed, page.data(), sizeof parsed);
        // The file is already open, so the log starts with the search itself. Each log is copied
        // out before the next reset.
        rkReset();
        rkLogEnable(1);
        const Bytes expected = referencePalette(file.handle, parsed, 0, pageEnd);
        const auto expectedReads = readsLogged();
        rkReset();
        rkLogEnable(1);
        BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
        ASSERT_NE(bitmap, nullptr);
        const int32_t rc = pcxLoadPaletteWith(file.handle, &parsed, 0, pageEnd, bitmap, GetParam().way);
        const auto actualReads = readsLogged();
        rkReset();
        EXPECT_EQ(actualReads, expectedReads);
        if (expected.empty()) {
            EXPECT_EQ(rc, ERROR_SEEK);
        } else {
            ASSERT_EQ(rc, SUCCESS);
            int32_t count = 0;
            const uint8_t* entries = rkBitmapPalette(bitmap, &count);
            ASSERT_EQ(count, 256);
            Bytes colours;
            // Bitmap entries are four bytes with blue first, so they are turned round into the
            // red, green, blue order of the page's triplets.
            for (int32_t i = 0; i < count; ++i)
                colours.insert(colours.end(), {entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]});
            EXPECT_EQ(colours, expected);
        }
        rkBitmapDestroy(bitmap);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, PerfScanWay, testing::ValuesIn(SCAN_WAYS), codec::WayName<PcxScanWay>);

}  // namespace
