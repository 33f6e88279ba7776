// The rows of a page read through a format's reader as the save asks for
// them.
#include <cstring>
#include <vector>

#include "image/format.h"

namespace pcxtool {

namespace {

// The most the first rows read are held for: the colour count's rows, which
// the save then takes without starting the file again.
constexpr size_t HELD_ROWS_BYTES = size_t{16} << 20;

struct StreamedRows {
    ImageReader reader;            // closed (state null) after a failure
    const ImageFormat* format = nullptr;
    size_t rowBytes = 0;
    std::vector<uint8_t> passed;   // a row read to reach a later one
    std::vector<uint8_t> held;     // the first rows read, for a pass over them again
    int32_t heldRows = 0;
    bool holding = true;           // every row read so far is held, in one pass of a count
};

std::string named(const StreamedRows& rows, const std::string& why)
{
    return rows.reader.path + ": " + why;
}

// Opens the file again, as it was opened at first.
bool reopen(StreamedRows* rows, std::string* error)
{
    const Image before = rows->reader.shape;
    const std::string path = rows->reader.path;
    const ImageReadOptions options = rows->reader.options;
    std::string ignored;
    bool opened = openImageAs(rows->format, path, options, &rows->reader, &ignored) &&
                  rows->reader.streamable && rows->reader.shape.width == before.width &&
                  rows->reader.shape.height == before.height &&
                  rows->reader.shape.bitsPerPixel == before.bitsPerPixel &&
                  rows->reader.shape.palette == before.palette;
    if (!opened) {
        closeImage(&rows->reader);
        rows->reader.path = path;
        rows->reader.options = options;
        rows->reader.shape = before;
        *error = path + ": reading failed: the " + rows->format->name + " cannot be read again";
    }
    return opened;
}

// After the last row: what follows it, checked as for a whole read.
bool finishAtEnd(StreamedRows* rows, std::string* error)
{
    if (rows->reader.nextRow != rows->reader.shape.height)
        return true;
    std::string why;
    if (finishImage(&rows->reader, &why))
        return true;
    *error = named(*rows, why);
    return false;
}

// Rows of a reader that can start at any of them: read straight.
bool readAnyRows(StreamedRows* rows, int32_t first, int32_t count, uint8_t* out,
                 std::string* error)
{
    std::string why;
    if (!seekImageRow(&rows->reader, first, &why) ||
        !readImageRows(&rows->reader, count, out, rows->rowBytes, &why)) {
        *error = named(*rows, why);
        return false;
    }
    return finishAtEnd(rows, error);
}

// Row y of a reader whose rows come in order: from the rows held, or from
// the reader, where a row before the one it gives next starts the file
// again. The rows of the first pass are held while they fit, and let go
// once a second pass has taken them.
bool readRowInOrder(StreamedRows* rows, int32_t y, uint8_t* out, std::string* error)
{
    const size_t rowBytes = rows->rowBytes;
    ImageReader* reader = &rows->reader;
    if (y < reader->nextRow)
        rows->holding = false;
    if (y < rows->heldRows) {
        std::memcpy(out, rows->held.data() + rowBytes * static_cast<size_t>(y), rowBytes);
        // The second pass has taken them all.
        if (y + 1 == rows->heldRows) {
            std::vector<uint8_t>().swap(rows->held);
            rows->heldRows = 0;
        }
        return true;
    }
    if ((y < reader->nextRow || reader->state == nullptr) && !reopen(rows, error))
        return false;
    std::string why;
    bool read = true;
    while (read && reader->nextRow < y)
        read = readImageRows(reader, 1, rows->passed.data(), rowBytes, &why);
    read = read && readImageRows(reader, 1, out, rowBytes, &why);
    if (!read) {
        *error = named(*rows, why);
        closeImage(reader);
        return false;
    }
    if (!finishAtEnd(rows, error)) {
        closeImage(reader);
        return false;
    }
    rows->holding = rows->holding && y == rows->heldRows &&
                    rows->held.size() + rowBytes <= HELD_ROWS_BYTES;
    if (rows->holding) {
        rows->held.insert(rows->held.end(), out, out + rowBytes);
        ++rows->heldRows;
    }
    return true;
}

bool readStreamedRows(void* context, int32_t first, int32_t count, uint8_t* out,
                      std::string* error)
{
    auto* rows = static_cast<StreamedRows*>(context);
    if (first < 0 || count < 1 || first > rows->reader.shape.height - count) {
        *error = named(*rows, "rows " + std::to_string(first) + " on are not in the image");
        return false;
    }
    if (rows->reader.anyRow)
        return readAnyRows(rows, first, count, out, error);
    for (int32_t i = 0; i < count; ++i) {
        if (!readRowInOrder(rows, first + i, out + rows->rowBytes * static_cast<size_t>(i),
                            error))
            return false;
    }
    return true;
}

// The rows read from now on are the save's own, read once: none is held.
void stopHolding(void* context)
{
    static_cast<StreamedRows*>(context)->holding = false;
}

void releaseStreamedRows(void* context)
{
    auto* rows = static_cast<StreamedRows*>(context);
    closeImage(&rows->reader);
    delete rows;
}

}  // namespace

bool openImageRows(const std::string& path, const ImageReadOptions& options, Image* shape,
                   RowSource* source)
{
    auto* rows = new StreamedRows;
    std::string ignored;
    if (!openImage(path, options, &rows->reader, &ignored) || !rows->reader.streamable) {
        releaseStreamedRows(rows);
        return false;
    }
    rows->format = rows->reader.format;
    rows->rowBytes = imageRowBytes(rows->reader.shape);
    rows->passed.resize(rows->rowBytes);
    *shape = rows->reader.shape;
    source->read = readStreamedRows;
    source->release = releaseStreamedRows;
    source->countOver = stopHolding;
    source->context = rows;
    return true;
}

}  // namespace pcxtool
