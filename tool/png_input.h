// The bytes of a PNG file, read through a buffer, with the chunks they make
// up followed so that every critical chunk's CRC is checked as it passes.
#ifndef PCXTOOL_PNG_INPUT_H
#define PCXTOOL_PNG_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcxtool {

// Reads of this size serve both libpng, which asks for every chunk header,
// chunk and checksum separately, and the image data read in place.
constexpr size_t PNG_READ_BUFFER_SIZE = size_t{256} << 10;

// Where the reader is in the chunk it reads.
enum class ChunkPart { HEADER, DATA, CRC };

// A critical chunk's CRC is checked here, where its bytes pass, in place of
// libpng's own check, which computes it more slowly; an ancillary chunk's
// is left to libpng, which warns and drops the chunk when it is wrong.
struct PngInput {
    int fd = -1;
    uint8_t* buffer = nullptr;   // PNG_READ_BUFFER_SIZE bytes, owned elsewhere
    size_t filled = 0;           // bytes of the buffer read from the file
    size_t at = 0;               // the next byte to hand out
    ChunkPart part = ChunkPart::HEADER;
    uint8_t field[8] = {};       // the chunk header or CRC read so far
    size_t fieldBytes = 0;
    uint32_t dataLeft = 0;       // bytes of the chunk's data still to come
    bool critical = false;
    uint32_t crc = 0;            // over the chunk's type and data so far
    uint8_t type[4] = {};        // of the chunk passing
};

// Up to size bytes of the file into out; fewer only where it ends or
// cannot be read.
size_t takeBytes(PngInput* input, uint8_t* out, size_t size);

// Up to most of the next bytes in place, in *bytes, valid until the next
// call that takes bytes; 0 only where the file ends or cannot be read.
size_t takeBytesInPlace(PngInput* input, size_t most, const uint8_t** bytes);

// Follows the chunks through bytes just taken; false when they end a
// critical chunk whose CRC does not match (input->type names it).
bool followChunks(PngInput* input, const uint8_t* bytes, size_t size);

uint32_t bigEndian32(const uint8_t* bytes);

// A chunk type as libpng names it in its messages: letters as they are,
// any other byte as [XX] in hexadecimal.
std::string chunkName(const uint8_t type[4]);

}  // namespace pcxtool

#endif
