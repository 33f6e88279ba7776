#include "png_image_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "png_adler.h"

#if ZLIB_VERNUM < 0x1290
#error "zlib 1.2.9 or later is needed: its own check of the stream's end is turned off"
#endif

namespace pcxtool {

namespace {

constexpr uint32_t MOST_CHUNK_LENGTH = 0x7FFFFFFF;
// The most output one inflate call is given, within zlib's unsigned int.
constexpr size_t MOST_INFLATED_AT_ONCE = size_t{1} << 30;
constexpr size_t SCRATCH_BYTES = 4096;
// Rows inflated at once: within the second-level cache with the read buffer.
constexpr size_t BATCH_BYTES = size_t{128} << 10;

bool isType(const PngInput& input, const char* type)
{
    return std::memcmp(input.type, type, 4) == 0;
}

bool failed(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

bool chunkFailed(const PngInput& input, std::string* error, const char* why)
{
    return failed(error, chunkName(input.type) + ": " + why);
}

// The header just read, checked as libpng checks every chunk header.
bool checkHeader(const PngInput& input, std::string* error)
{
    if (input.dataLeft > MOST_CHUNK_LENGTH)
        return failed(error, "PNG unsigned integer out of range");
    for (uint8_t c : input.type)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return chunkFailed(input, error, "invalid chunk type");
    return true;
}

// The next bytes of the chunk's data in place, at most what is left of it,
// followed; 0 with why where the file ends or cannot be read.
size_t takeData(PngInput* input, const uint8_t** bytes, std::string* error)
{
    const size_t n = takeBytesInPlace(input, input->dataLeft, bytes);
    if (n == 0)
        failed(error, "Read Error");
    else
        followChunks(input, *bytes, n);
    return n;
}

// The rest of the chunk's data, read past (its CRC checked as it ends).
bool skipData(PngInput* input, std::string* error)
{
    const uint8_t* bytes = nullptr;
    while (input->part == ChunkPart::DATA)
        if (takeData(input, &bytes, error) == 0)
            return false;
    return true;
}

// The CRC of the chunk whose data has been read, checked.
bool readCrc(PngInput* input, std::string* error)
{
    uint8_t field[4];
    if (takeBytes(input, field, sizeof field) != sizeof field)
        return failed(error, "Read Error");
    if (!followChunks(input, field, sizeof field))
        return chunkFailed(*input, error, "CRC error");
    return true;
}

// From the end of a chunk's data through the next chunk's header.
bool nextChunk(PngInput* input, std::string* error)
{
    if (input->part == ChunkPart::CRC && !readCrc(input, error))
        return false;
    uint8_t field[8];
    if (takeBytes(input, field, sizeof field) != sizeof field)
        return failed(error, "Read Error");
    followChunks(input, field, sizeof field);
    return checkHeader(*input, error);
}

// Points the stream at the next bytes of image data, in the input buffer,
// going on into the next IDAT chunk where one ends.
bool nextImageBytes(PngImageData* data, PngInput* input, std::string* error)
{
    while (input->part != ChunkPart::DATA) {
        if (!nextChunk(input, error))
            return false;
        if (!isType(*input, "IDAT"))
            return failed(error, "Not enough image data");
    }
    const uint8_t* bytes = nullptr;
    const size_t n = takeData(input, &bytes, error);
    if (n == 0)
        return false;
    data->stream.next_in = const_cast<Bytef*>(bytes);
    data->stream.avail_in = static_cast<uInt>(n);
    return true;
}

void keepLastTaken(PngImageData* data, const uint8_t* from, size_t n)
{
    uint8_t* last = data->lastTaken;
    if (n >= 4) {
        std::memcpy(last, from + n - 4, 4);
    } else if (n > 0) {
        std::memmove(last, last + n, 4 - n);
        std::memcpy(last + 4 - n, from, n);
    }
}

std::string zlibReason(const z_stream& stream, int result)
{
    if (stream.msg != nullptr)
        return stream.msg;
    switch (result) {
    case Z_NEED_DICT: return "missing LZ dictionary";
    case Z_MEM_ERROR: return "insufficient memory";
    default: return "zlib error";
    }
}

// Inflates into out, size bytes, or less where the stream ends first (made
// says how much): the output's Adler-32 is kept, and checked at the end.
bool inflateSome(PngImageData* data, PngInput* input, uint8_t* out, size_t size, size_t* made,
                 std::string* error)
{
    z_stream& stream = data->stream;
    if (stream.avail_in == 0 && !nextImageBytes(data, input, error))
        return false;
    const uInt room = static_cast<uInt>(std::min(size, MOST_INFLATED_AT_ONCE));
    const uint8_t* from = stream.next_in;
    const uInt available = stream.avail_in;
    // libpng refuses a window over 32 KiB itself, before zlib does.
    if (stream.total_in == 0 && (from[0] >> 4) > 7)
        return failed(error, "IDAT: invalid window size (libpng)");
    stream.next_out = out;
    stream.avail_out = room;
    const int result = inflate(&stream, Z_NO_FLUSH);
    keepLastTaken(data, from, available - stream.avail_in);
    *made = room - stream.avail_out;
    data->adler = adler32Update(data->adler, out, *made);
    if (result == Z_STREAM_END) {
        if (bigEndian32(data->lastTaken) != data->adler)
            return failed(error, "IDAT: incorrect data check");
        data->ended = true;
        return true;
    }
    if (result != Z_OK)
        return failed(error, "IDAT: " + zlibReason(stream, result));
    return true;
}

}  // namespace

bool unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t size,
                 size_t pixelBytes)
{
    const size_t first = std::min(pixelBytes, size);
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = pixelBytes; i < size; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - pixelBytes]);
        return true;
    case 2:
        for (size_t i = 0; i < size; ++i)
            row[i] = static_cast<uint8_t>(row[i] + previous[i]);
        return true;
    case 3:
        for (size_t i = 0; i < first; ++i)
            row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
        for (size_t i = pixelBytes; i < size; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - pixelBytes] + previous[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < first; ++i)
            row[i] = static_cast<uint8_t>(row[i] + previous[i]);
        for (size_t i = pixelBytes; i < size; ++i) {
            const int a = row[i - pixelBytes];
            const int b = previous[i];
            const int c = previous[i - pixelBytes];
            const int pa = std::abs(b - c);
            const int pb = std::abs(a - c);
            const int pc = std::abs(a + b - 2 * c);
            const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row[i] = static_cast<uint8_t>(row[i] + predicted);
        }
        return true;
    default:
        return false;
    }
}

bool startImageData(PngImageData* data, size_t rowBytes, uint32_t height, int bitsPerPixel,
                    std::string* error)
{
    data->rowBytes = rowBytes;
    data->pixelBytes = std::max(1, bitsPerPixel / 8);
    data->rowsLeft = height;
    const size_t stride = rowBytes + 1;
    const size_t batchRows = std::max<size_t>(1, BATCH_BYTES / stride);
    data->batch.assign(stride * std::min<size_t>(batchRows, height), 0);
    data->above.assign(stride, 0);
    // The window size the stream's header states, as libpng takes it; the
    // check of its end is made here.
    if (inflateInit2(&data->stream, 0) != Z_OK)
        return failed(error, "insufficient memory");
    data->open = true;
    inflateValidate(&data->stream, 0);
    return true;
}

namespace {

// The next rows of the image, as many as the batch holds, inflated.
bool inflateBatch(PngImageData* data, PngInput* input, std::string* error)
{
    const size_t stride = data->rowBytes + 1;
    const size_t rows = std::min<size_t>(data->batch.size() / stride, data->rowsLeft);
    uint8_t* at = data->batch.data();
    size_t left = stride * rows;
    while (left > 0) {
        if (data->ended)
            return failed(error, "Not enough image data");
        size_t made = 0;
        if (!inflateSome(data, input, at, left, &made, error))
            return false;
        at += made;
        left -= made;
    }
    data->rowsLeft -= static_cast<uint32_t>(rows);
    data->batchRows = rows;
    data->batchNext = 0;
    return true;
}

}  // namespace

bool readImageRow(PngImageData* data, PngInput* input, uint8_t* out, std::string* error)
{
    if (data->batchNext == data->batchRows) {
        if (data->rowsLeft == 0)
            return failed(error, "Not enough image data");
        if (!inflateBatch(data, input, error))
            return false;
    }
    const size_t stride = data->rowBytes + 1;
    uint8_t* filtered = data->batch.data() + stride * data->batchNext;
    const uint8_t* previous = data->batchNext == 0 ? data->above.data() : filtered - stride;
    if (!unfilterRow(filtered[0], filtered + 1, previous + 1, data->rowBytes, data->pixelBytes))
        return failed(error, "bad adaptive filter value");
    std::memcpy(out, filtered + 1, data->rowBytes);
    if (++data->batchNext == data->batchRows)
        std::memcpy(data->above.data(), filtered, stride);
    return true;
}

bool readImageEnd(PngImageData* data, PngInput* input, std::string* error)
{
    // Data past the last row is inflated to the stream's end and checked,
    // then left; so is anything past the end in the chunk.
    uint8_t scratch[SCRATCH_BYTES];
    while (!data->ended) {
        size_t made = 0;
        if (!inflateSome(data, input, scratch, sizeof scratch, &made, error))
            return false;
    }
    if (!skipData(input, error))
        return false;
    // The chunks up to IEND: any but a second header is read past, as
    // libpng does at the end of an image whose chunks it is not asked for.
    for (;;) {
        if (!nextChunk(input, error))
            return false;
        if (isType(*input, "IHDR"))
            return chunkFailed(*input, error, "out of place");
        if (!skipData(input, error))
            return false;
        if (isType(*input, "IEND"))
            return readCrc(input, error);
    }
}

void endImageData(PngImageData* data)
{
    if (data->open)
        inflateEnd(&data->stream);
    *data = PngImageData{};
}

}  // namespace pcxtool
