// A page's rows Flate-compressed by zlib into the spool, a row at a time,
// rows of 8-bit samples through the PNG Paeth filter first.
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "image/pdf_image.h"

namespace pcxtool {

namespace {

constexpr size_t DEFLATE_OUT_SIZE = 64 * 1024;
constexpr uint8_t PNG_PAETH = 4;

// Picks whichever neighbour lies nearest to left + above - aboveLeft. Ties go to left, then above,
// then above left; PNG fixes this order, and a reader that broke ties otherwise would restore
// wrong samples. With left 100, above 110 and above left 105 the estimate is 105, so above left
// wins at distance 0.
uint8_t paethPredictor(int left, int above, int aboveLeft)
{
    const int estimate = left + above - aboveLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toAboveLeft = std::abs(estimate - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft)
        return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(toAbove <= toAboveLeft ? above : aboveLeft);
}

// The row as the PNG Paeth filter makes it: its filter byte, then each
// byte less its prediction from the byte a pixel left, above and above left.
void paethFilter(const uint8_t* row, const uint8_t* above, size_t size, size_t step,
                 uint8_t* filtered)
{
    filtered[0] = PNG_PAETH;
    for (size_t i = 0; i < size; ++i) {
        // The first pixel has nothing to its left, so both left neighbours count as 0 there.
        const int left = i >= step ? row[i - step] : 0;
        const int aboveLeft = i >= step ? above[i - step] : 0;
        // The difference wraps modulo 256, which the reader undoes by adding modulo 256: 10 less a
        // prediction of 250 is stored as 16.
        filtered[i + 1] = static_cast<uint8_t>(row[i] - paethPredictor(left, above[i], aboveLeft));
    }
}

struct Deflater {
    // Zeroed so that the allocator fields are null, which makes deflateInit use zlib's own
    // allocation.
    z_stream stream{};
    std::vector<uint8_t> out = std::vector<uint8_t>(DEFLATE_OUT_SIZE);
};

// Compresses size bytes (none with Z_FINISH) and appends what comes out.
bool deflateInto(Deflater* deflater, const uint8_t* bytes, size_t size, int flush,
                 PdfSpool* spool, std::string* error)
{
    z_stream& stream = deflater->stream;
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // A full output buffer may mean more is waiting, so the loop runs until a call leaves room.
    // With Z_FINISH it also waits for Z_STREAM_END.
    do {
        stream.next_out = deflater->out.data();
        stream.avail_out = static_cast<uInt>(deflater->out.size());
        rc = deflate(&stream, flush);
        // Z_BUF_ERROR is let through: it only says that no progress was possible, as when the call
        // before filled the buffer exactly with the last output.
        if (rc == Z_STREAM_ERROR) {
            *error = "zlib: cannot compress";
            return false;
        }
        const size_t made = deflater->out.size() - stream.avail_out;
        if (made > 0 && !spoolAppend(spool, deflater->out.data(), made, error))
            return false;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

bool deflateRows(Deflater* deflater, const PdfImagePlan& plan, BitmapDescriptor* bitmap,
                 PdfSpool* spool, std::string* error)
{
    // Starts as zeros, which stand for the row above the first one.
    std::vector<uint8_t> above(plan.paethRows ? plan.rowBytes : 0);
    std::vector<uint8_t> filtered(plan.paethRows ? plan.rowBytes + 1 : 0);
    for (int32_t y = 0; y < plan.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        if (row == nullptr) {
            *error = "the bitmap holds no pixels";
            return false;
        }
        if (plan.paethRows) {
            paethFilter(row, above.data(), plan.rowBytes,
                        static_cast<size_t>(plan.bytesPerPixel), filtered.data());
            // Must follow the filtering, and keeps the unfiltered row, since predictions are made
            // from the samples themselves.
            above.assign(row, row + plan.rowBytes);
        }
        const bool compressed =
            plan.paethRows
                ? deflateInto(deflater, filtered.data(), filtered.size(), Z_NO_FLUSH, spool, error)
                : deflateInto(deflater, row, plan.rowBytes, Z_NO_FLUSH, spool, error);
        if (!compressed)
            return false;
    }
    // Rows were given with Z_NO_FLUSH, so zlib may still hold data; this call brings it out and
    // ends the stream.
    return deflateInto(deflater, nullptr, 0, Z_FINISH, spool, error);
}

}  // namespace

bool spoolFlate(const PdfImagePlan& plan, BitmapDescriptor* bitmap, PdfSpool* spool,
                PdfSpan* span, std::string* error)
{
    Deflater deflater;
    if (deflateInit(&deflater.stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        *error = "zlib: out of memory";
        return false;
    }
    const int64_t start = spool->size;
    const bool compressed = deflateRows(&deflater, plan, bitmap, spool, error);
    // Comes before the result is looked at, so the compressor's memory is freed on failure too.
    // The span is set only on success.
    deflateEnd(&deflater.stream);
    if (!compressed)
        return false;
    *span = PdfSpan{start, spool->size - start};
    return true;
}

}  // namespace pcxtool
