#include "pages/streamed_page.h"

#include <cstring>
#include <memory>
#include <vector>

#include "pages/page_bitmap.h"
#include "pages/page_rows.h"

namespace pcxtool {

namespace {

// What the reader of a streamed page needs: the page's colours as
// makeSourceBitmap works them out, and the source it reads rows from.
struct PageStream {
    Image shape;              // size, depth and palette; no rows
    int32_t depth = 0;
    size_t pageRowBytes = 0;  // the streamed bitmap's bytesPerLine
    bool direct = false;      // the source's rows are the page's rows as they are
    PageColours page;
    std::unique_ptr<ColourMemo> memo;
    std::vector<uint8_t> sourceRow;
    std::vector<uint8_t> aboveRow;  // the source row filled last
    int32_t aboveY = -1;            // its place, or -1 before the first
    RowSource source;
    std::string problem;      // why a row could not be read
};

void releaseStream(PageStream* stream)
{
    releaseRowSource(&stream->source);
    delete stream;
}

// The streamed bitmap's reader: row y of the page, as makeSourceBitmap
// would have stored it.
int32_t readPageRow(void* context, int32_t y, uint8_t* out)
{
    auto* stream = static_cast<PageStream*>(context);
    RowSource& source = stream->source;
    if (stream->direct)
        return source.read(source.context, y, 1, out, &stream->problem) ? 1 : 0;
    if (!source.read(source.context, y, 1, stream->sourceRow.data(), &stream->problem))
        return 0;
    std::memset(out, 0, stream->pageRowBytes);
    if (stream->depth == 24) {
        fillRgbRow(stream->shape, stream->sourceRow.data(), out);
        return 1;
    }
    const bool afterAbove = stream->aboveY >= 0 && y == stream->aboveY + 1;
    fillPaletteRow(stream->shape, stream->page, stream->depth, stream->sourceRow.data(),
                   afterAbove ? stream->aboveRow.data() : nullptr, stream->memo.get(), out);
    stream->sourceRow.swap(stream->aboveRow);
    stream->aboveY = y;
    return 1;
}

}  // namespace

BitmapDescriptor* makeStreamedSourceBitmap(const Image& shape, const ColourUse& use,
                                           int32_t depth, RowSource source)
{
    auto* stream = new PageStream;
    stream->source = source;
    stream->shape = shape;
    stream->shape.bitmap = nullptr;
    stream->shape.rows = nullptr;
    stream->shape.buffer.clear();
    stream->depth = depth;
    if (depth == 24) {
        stream->direct = !shape.indexed;
    } else {
        stream->page = pageColours(shape, use, depth);
        stream->direct = shape.indexed && stream->page.sameIndices && shape.bitsPerPixel == depth;
        stream->memo.reset(new ColourMemo);
        startMemo(stream->memo.get(), shape);
    }
    stream->sourceRow.resize(imageRowBytes(shape));
    stream->aboveRow.resize(imageRowBytes(shape));
    BitmapDescriptor* bitmap = rkBitmapCreateStreamed(shape.width, shape.height, depth,
                                                      ROW_ORDER_TOP_DOWN, readPageRow, stream);
    if (bitmap == nullptr) {
        releaseStream(stream);
        return nullptr;
    }
    stream->pageRowBytes = static_cast<size_t>(bitmap->bytesPerLine);
    describePage(bitmap, shape, depth == 24 ? nullptr : &stream->page, depth);
    return bitmap;
}

std::string sourceProblem(const BitmapDescriptor* bitmap)
{
    const auto* stream = static_cast<const PageStream*>(rkBitmapStreamContext(bitmap));
    return stream != nullptr ? stream->problem : std::string();
}

void releaseSourceBitmap(BitmapDescriptor* bitmap)
{
    auto* stream = static_cast<PageStream*>(rkBitmapStreamContext(bitmap));
    rkBitmapDestroy(bitmap);
    if (stream != nullptr)
        releaseStream(stream);
}

}  // namespace pcxtool
