/*
 * Hands out a file's bytes through one buffer, copied or in place, and separately tracks where
 * bytes lie in the PNG chunk layout. Taking bytes does not move the chunk state: the caller passes
 * what it took to followChunks, once and in file order, or the state and CRC no longer match the
 * read position.
 */
#include "png_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "png_crc.h"

namespace pcxtool {

namespace {

// Refills the buffer once every byte of it has been handed out; false where
// the file ends or cannot be read.
bool refill(PngInput* input)
{
    for (;;) {
        // Overwrites the buffer from its start, so pointers from takeBytesInPlace hold only until
        // the next refill.
        const ssize_t got = ::read(input->fd, input->buffer, PNG_READ_BUFFER_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        input->filled = static_cast<size_t>(got);
        input->at = 0;
        return true;
    }
}

}  // namespace

size_t takeBytes(PngInput* input, uint8_t* out, size_t size)
{
    size_t taken = 0;
    while (taken < size) {
        if (input->at == input->filled && !refill(input))
            break;
        const size_t n = std::min(size - taken, input->filled - input->at);
        std::memcpy(out + taken, input->buffer + input->at, n);
        input->at += n;
        taken += n;
    }
    return taken;
}

size_t takeBytesInPlace(PngInput* input, size_t most, const uint8_t** bytes)
{
    // Zero is tested first, so asking for nothing never refills the buffer.
    if (most == 0 || (input->at == input->filled && !refill(input)))
        return 0;
    // May be less than asked: with 10 bytes buffered and most at 100, it gives 10.
    const size_t n = std::min(most, input->filled - input->at);
    *bytes = input->buffer + input->at;
    input->at += n;
    return n;
}

uint32_t bigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

bool followChunks(PngInput* input, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        if (input->part == ChunkPart::DATA) {
            const size_t n = std::min<size_t>(size, input->dataLeft);
            if (input->critical)
                input->crc = crc32Update(input->crc, bytes, n);
            input->dataLeft -= static_cast<uint32_t>(n);
            bytes += n;
            size -= n;
            if (input->dataLeft == 0)
                input->part = ChunkPart::CRC;
            continue;
        }
        const size_t fieldSize = input->part == ChunkPart::HEADER ? 8 : 4;
        // A field can arrive split over calls: after 3 header bytes, fieldBytes is 3 and at most 5
        // more are taken.
        const size_t n = std::min(size, fieldSize - input->fieldBytes);
        std::memcpy(input->field + input->fieldBytes, bytes, n);
        input->fieldBytes += n;
        bytes += n;
        size -= n;
        if (input->fieldBytes < fieldSize)
            continue;
        input->fieldBytes = 0;
        if (input->part == ChunkPart::HEADER) {
            std::memcpy(input->type, input->field + 4, sizeof input->type);
            // Bit 5 of the type's first letter marks an ancillary chunk.
            input->critical = (input->type[0] & 0x20) == 0;
            // The CRC covers type and data but not the length, so it starts from the type.
            input->crc = input->critical ? crc32Update(0, input->type, 4) : 0;
            input->dataLeft = bigEndian32(input->field);
            // An empty chunk skips DATA, where a reader would take 0 bytes and report a read
            // error.
            input->part = input->dataLeft == 0 ? ChunkPart::CRC : ChunkPart::DATA;
        } else {
            // Set before the comparison, so the state is at the next header even on a mismatch.
            input->part = ChunkPart::HEADER;
            if (input->critical && bigEndian32(input->field) != input->crc)
                return false;
        }
    }
    return true;
}

std::string chunkName(const uint8_t type[4])
{
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = type[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter) {
            name += static_cast<char>(c);
        } else {
            // A byte that is not a letter shows as hex: 0x07 gives [07].
            name += '[';
            name += digits[c >> 4];
            name += digits[c & 0xF];
            name += ']';
        }
    }
    return name;
}

}  // namespace pcxtool
