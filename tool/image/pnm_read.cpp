// Binary Netpbm files read at any row, straight from the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "image/file_io.h"
#include "image/pnm_format.h"
#include "image/pnm_header.h"

namespace pcxtool {

namespace {

// Rows asked for one at a time are read ahead in pieces of this size, so a
// narrow picture takes a few large reads rather than one per row.
constexpr size_t READ_AHEAD_BYTES = size_t{64} << 10;

// A Netpbm file open for reading.
struct NetpbmState {
    int fd = -1;
    NetpbmHeader header;
    size_t rowBytes = 0;         // of a row in the file and in the image's layout
    bool complement = false;     // PBM: 1 is black, the image's entry 1 white
    std::vector<uint8_t> ahead;  // rows read ahead, as the reader gives them
    int32_t aheadFirst = 0;
    int32_t aheadCount = 0;
};

NetpbmState* stateOf(ImageReader* reader)
{
    return static_cast<NetpbmState*>(reader->state);
}

// PBM's bits complemented, 8 bytes at a time, in rows of rowBytes; the bits
// past each row's last pixel cleared again.
void complementRows(uint8_t* rows, size_t stride, size_t rowBytes, int32_t width, size_t count)
{
    const unsigned tailBits = static_cast<unsigned>(width) % 8;
    const auto keep = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF00u >> tailBits);
    for (size_t y = 0; y < count; ++y) {
        uint8_t* bytes = rows + stride * y;
        size_t i = 0;
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word = ~word;
            std::memcpy(bytes + i, &word, 8);
        }
        for (; i < rowBytes; ++i)
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        bytes[rowBytes - 1] &= keep;
    }
}

// Reads count rows from first on; the file may have been cut short or been
// unreadable since it was opened, which fails the read with a message.
// *whole is the number of rows read whole.
bool readFileRows(ImageReader* reader, int32_t first, int32_t count, uint8_t* rows,
                  size_t stride, int32_t* whole, std::string* error)
{
    NetpbmState* state = stateOf(reader);
    const size_t rowBytes = state->rowBytes;
    const off_t offset = static_cast<off_t>(state->header.rasterStart) +
                         static_cast<off_t>(rowBytes) * static_cast<off_t>(first);
    *whole = 0;
    int64_t got =
        readRowsAt(state->fd, offset, rows, stride, rowBytes, static_cast<size_t>(count));
    if (got < 0) {
        *error = std::string("reading failed: ") + std::strerror(errno);
        return false;
    }
    *whole = static_cast<int32_t>(static_cast<uint64_t>(got) / rowBytes);
    if (state->complement)
        complementRows(rows, stride, rowBytes, reader->shape.width, static_cast<size_t>(*whole));
    if (*whole < count) {
        *error = "truncated while being read: the file ends in row " +
                 std::to_string(first + *whole + 1) + " of " +
                 std::to_string(reader->shape.height);
        return false;
    }
    return true;
}

// One row, from the rows read ahead, reading the next piece when it is not
// among them; a piece cut short still gives the rows it holds whole.
bool readRowAhead(ImageReader* reader, uint8_t* out, std::string* error)
{
    NetpbmState* state = stateOf(reader);
    const int32_t row = reader->nextRow;
    if (row < state->aheadFirst || row >= state->aheadFirst + state->aheadCount) {
        const auto fit =
            static_cast<int32_t>(std::max<size_t>(1, READ_AHEAD_BYTES / state->rowBytes));
        const int32_t count = std::min(fit, reader->shape.height - row);
        state->ahead.resize(state->rowBytes * static_cast<size_t>(count));
        state->aheadFirst = row;
        std::string why;
        bool read = readFileRows(reader, row, count, state->ahead.data(), state->rowBytes,
                                 &state->aheadCount, &why);
        if (!read && state->aheadCount == 0) {
            *error = why;
            return false;
        }
    }
    const size_t at = state->rowBytes * static_cast<size_t>(row - state->aheadFirst);
    std::memcpy(out, state->ahead.data() + at, state->rowBytes);
    return true;
}

// The file's length against the pixels the header claims after it; a file
// that is not regular has no length to check, and is not streamed.
bool checkLength(ImageReader* reader, std::string* error)
{
    NetpbmState* state = stateOf(reader);
    const NetpbmHeader& header = state->header;
    const uint64_t needed = static_cast<uint64_t>(state->rowBytes) * header.height;
    struct stat status {};
    if (fstat(state->fd, &status) != 0 || !S_ISREG(status.st_mode))
        return true;
    const auto size = static_cast<uint64_t>(status.st_size);
    const uint64_t held = size > header.rasterStart ? size - header.rasterStart : 0;
    if (held < needed) {
        *error = "truncated: " + netpbmSizeText(header) + " take " + std::to_string(needed) +
                 " bytes, the file holds " + std::to_string(held) + " after the header";
        return false;
    }
    reader->streamable = true;
    return true;
}

}  // namespace

bool openNetpbm(ImageReader* reader, std::string* error)
{
    auto* state = new NetpbmState;
    reader->state = state;
    state->fd = open(reader->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (state->fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!readNetpbmHeader(state->fd, &state->header, error) ||
        !checkNetpbmHeader(state->header, reader->options.maxPixels, error))
        return false;
    describeNetpbm(state->header, &reader->shape);
    state->rowBytes = imageRowBytes(reader->shape);
    state->complement = state->header.digit == '4';
    reader->anyRow = true;
    return checkLength(reader, error);
}

// Single rows through the rows read ahead, several straight from the file.
bool readNetpbmRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                    std::string* error)
{
    if (count == 1)
        return readRowAhead(reader, rows, error);
    int32_t whole = 0;
    return readFileRows(reader, reader->nextRow, count, rows, stride, &whole, error);
}

bool finishNetpbm(ImageReader*, std::string*)
{
    return true;
}

void closeNetpbm(ImageReader* reader)
{
    NetpbmState* state = stateOf(reader);
    closeFd(&state->fd);
    delete state;
    reader->state = nullptr;
}

}  // namespace pcxtool
