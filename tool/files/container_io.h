// Positioned reads and writes that the container code shares: whole counts
// or a message, never a short transfer taken for a whole one.
#ifndef PCXTOOL_FILES_CONTAINER_IO_H
#define PCXTOOL_FILES_CONTAINER_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/container.h"

namespace pcxtool {

// The kernel's positions are signed 32-bit: every page must start and end
// below this.
constexpr uint64_t CONTAINER_POSITION_LIMIT = uint64_t{1} << 31;
constexpr uint32_t PCX_HEADER_BYTES = 128;
constexpr uint32_t PALETTE_TRAILER_BYTES = 769;
constexpr uint8_t PALETTE_MARKER = 0x0C;
constexpr uint8_t PCX_FIRST_BYTE = 0x0A;

uint32_t littleEndian32(const uint8_t* bytes);
void putLittleEndian32(uint8_t* bytes, uint32_t value);

// Reads up to count bytes at offset; the count read (less only at the end of
// the file), or -1 with a message.
int64_t readAt(const ContainerFile& file, uint64_t offset, uint8_t* bytes, size_t count,
               std::string* error);
// Reads exactly count bytes at offset, else a message.
bool readExactly(const ContainerFile& file, uint64_t offset, uint8_t* bytes, size_t count,
                 std::string* error);
bool writeAt(const ContainerFile& file, uint64_t offset, const uint8_t* bytes, size_t count,
             std::string* error);
// Copies length bytes from source at from to target at to. Within one file
// the ranges may overlap only with to above from (the copy goes from the
// end towards the start).
bool copyBytesAt(const ContainerFile& source, uint64_t from, uint64_t length,
                 const ContainerFile& target, uint64_t to, std::string* error);
// The file's size, or a message.
bool sizeOf(const ContainerFile& file, uint64_t* size, std::string* error);

// Walks the page's lines within stored->extent and sets its ranges, or
// keeps it whole (and says why) when the walk cannot follow it.
bool walkPage(const ContainerFile& file, StoredPage* stored, std::string* error);

}  // namespace pcxtool

#endif
