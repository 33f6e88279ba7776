// pcxtool reads a PNG's chunks through libpng with its checks on: a
// critical chunk whose CRC is wrong, or a file cut anywhere, fails in one
// line naming the chunk or the read, leaving no file behind, whether the
// rows are read whole or as the save asks for them; an ancillary chunk
// whose CRC is wrong is dropped, as if it were not there.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

uint32_t be32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// Where a chunk of a PNG file lies.
struct Chunk {
    std::string type;
    size_t start = 0;   // its length field
    size_t length = 0;  // of its data
};

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        Chunk chunk;
        chunk.start = at;
        chunk.length = be32(&png[at]);
        chunk.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                          png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        chunks.push_back(chunk);
        at += 12 + chunk.length;
    }
    return chunks;
}

// The n-th chunk of the type (0 the first, -1 the last).
Chunk chunkOf(const Bytes& png, const std::string& type, int n)
{
    std::vector<Chunk> found;
    for (const Chunk& chunk : chunksOf(png))
        if (chunk.type == type)
            found.push_back(chunk);
    EXPECT_FALSE(found.empty()) << type;
    if (found.empty())
        return Chunk{};
    return n < 0 ? found.back() : found.at(static_cast<size_t>(n));
}

// An 8-bit grey PNG of noise, which takes several IDAT chunks, with a
// resolution: not interlaced its rows are read as the save asks for them,
// interlaced they are read whole.
PngSpec greys(bool interlaced)
{
    Bytes samples;
    uint32_t state = 1;
    for (int i = 0; i < 200 * 120; ++i) {
        state = state * 1103515245u + 12345u;
        samples.push_back(static_cast<uint8_t>(state >> 23));
    }
    PngSpec png = samePicture(PNG_COLOR_TYPE_GRAY, 8, 200, 120, samples);
    png.pixelsPerMetre = 11811;
    png.interlaced = interlaced;
    return png;
}

Bytes pngBytes(const PngSpec& spec)
{
    const std::string path = scratch(".png");
    writePng(path, spec);
    return fixture::readRealFile(path);
}

// The PNG with one byte of a chunk changed: at offset from the start of its
// data (negative: from the end of its CRC).
Bytes damaged(Bytes png, const Chunk& chunk, long offset)
{
    const size_t at = offset >= 0 ? chunk.start + 8 + static_cast<size_t>(offset)
                                  : chunk.start + 12 + chunk.length - static_cast<size_t>(-offset);
    png.at(at) ^= 0x40;
    return png;
}

// The tool reading the PNG into a new PCX file: by convert, or by add at a
// depth.
ToolRun readInto(const std::string& png, const std::string& pcx, bool add)
{
    return runTool(add ? "add " + q(pcx) + " " + q(png) + " --depth 8"
                       : "convert " + q(png) + " " + q(pcx));
}

TEST(ToolPngChunks, ACriticalChunkWithAWrongCrcIsRefusedNamingIt)
{
    for (bool interlaced : {false, true}) {
        const Bytes good = pngBytes(greys(interlaced));
        ASSERT_GE(chunksOf(good).size(), 5u);
        struct Case {
            const char* what;
            Bytes bytes;
            const char* message;
        };
        const Case cases[] = {
            {"the header's CRC", damaged(good, chunkOf(good, "IHDR", 0), -1), "IHDR: CRC error"},
            {"the first IDAT's CRC", damaged(good, chunkOf(good, "IDAT", 0), -4),
             "IDAT: CRC error"},
            {"a byte of the first IDAT's data", damaged(good, chunkOf(good, "IDAT", 0), 40), ""},
            {"the last IDAT's CRC", damaged(good, chunkOf(good, "IDAT", -1), -2),
             "IDAT: CRC error"},
            {"the end's CRC", damaged(good, chunkOf(good, "IEND", 0), -3), "IEND: CRC error"},
        };
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (interlaced ? ", interlaced" : "");
            const std::string png = written(c.bytes, ".png");
            for (bool add : {false, true}) {
                const std::string pcx = scratch(".pcx");
                ToolRun run = readInto(png, pcx, add);
                EXPECT_EQ(run.exitCode, 1) << what << ": " << run.err;
                EXPECT_TRUE(oneErrorLine(run, {png + ": damaged PNG: " + c.message})) << what;
                EXPECT_FALSE(fixture::fileExists(pcx)) << what;
                EXPECT_EQ(leftovers(pcx), 0u) << what;
            }
        }
    }
}

TEST(ToolPngChunks, AnAncillaryChunkWithAWrongCrcIsDroppedAsIfAbsent)
{
    for (bool interlaced : {false, true}) {
        const PngSpec spec = greys(interlaced);
        PngSpec withoutResolution = spec;
        withoutResolution.pixelsPerMetre = 0;
        const Bytes good = pngBytes(spec);
        const Chunk phys = chunkOf(good, "pHYs", 0);
        const std::string intact = written(good, ".png");
        const std::string plain = written(pngBytes(withoutResolution), ".png");
        const std::string wrongCrc = written(damaged(good, phys, -1), ".png");
        const std::string wrongData = written(damaged(good, phys, 2), ".png");
        auto converted = [](const std::string& png) {
            const std::string pcx = scratch(".pcx");
            ToolRun run = runTool("convert " + q(png) + " " + q(pcx));
            EXPECT_EQ(run.exitCode, 0) << png << ": " << run.err;
            EXPECT_EQ(run.err, "") << png;
            return fixture::readRealFile(pcx);
        };
        const Bytes withoutPhys = converted(plain);
        EXPECT_NE(converted(intact), withoutPhys) << interlaced;
        EXPECT_EQ(converted(wrongCrc), withoutPhys) << interlaced;
        EXPECT_EQ(converted(wrongData), withoutPhys) << interlaced;
    }
}

TEST(ToolPngChunks, APngCutAnywhereIsRefusedInOneLineLeavingNoFile)
{
    // Small pictures, so that every cut is tried: inside the signature, a
    // chunk's length, type, data and CRC, and between chunks.
    for (bool interlaced : {false, true}) {
        PngSpec spec = samePicture(PNG_COLOR_TYPE_GRAY, 8, 9, 4, cycled(9, 4, {3, 90, 200}));
        spec.pixelsPerMetre = 2835;
        spec.interlaced = interlaced;
        const Bytes good = pngBytes(spec);
        for (size_t length = 0; length < good.size(); ++length) {
            const std::string what = std::to_string(length) + (interlaced ? ", interlaced" : "");
            const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string png = written(cut, ".png");
            const std::string message =
                length < 8 ? ": not a PNG file" : ": damaged PNG: Read Error";
            for (bool add : {false, true}) {
                const std::string pcx = scratch(".pcx");
                ToolRun run = readInto(png, pcx, add);
                EXPECT_EQ(run.exitCode, 1) << what;
                EXPECT_TRUE(oneErrorLine(run, {png + message})) << what << ": " << run.err;
                EXPECT_FALSE(fixture::fileExists(pcx)) << what;
                EXPECT_EQ(leftovers(pcx), 0u) << what;
            }
        }
    }
}

}  // namespace
