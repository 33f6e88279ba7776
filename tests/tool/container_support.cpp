// Pages decoded through the module for the container tests.
#include "container_support.h"

namespace containertest {

bool Decoded::operator==(const Decoded& o) const
{
    return result == o.result && width == o.width && height == o.height && depth == o.depth &&
           xResolution == o.xResolution && yResolution == o.yResolution &&
           rowsDelivered == o.rowsDelivered && rows == o.rows && palette == o.palette;
}

Decoded decode(const std::string& path, int32_t page)
{
    Decoded d;
    int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) {
        d.result = ERROR_OPEN;
        return d;
    }
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest infoRequest;
    rkInfoRequest(&infoRequest, &options, handle, &info, page);
    d.result = fixture::module().fltInfo(&infoRequest);
    kernelClose(handle);
    if (d.result != SUCCESS)
        return d;
    d.width = info.width;
    d.height = info.height;
    d.depth = info.bitsPerPixel;
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        d.result = ERROR_NO_MEMORY;
        return d;
    }
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, path.c_str(), page, bitmap, 65536);
    d.result = fixture::module().fltLoad(&request);
    d.xResolution = bitmap->xResolution;
    d.yResolution = bitmap->yResolution;
    d.rowsDelivered = rkBitmapRowsDelivered(bitmap);
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        d.rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    int32_t colours = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    if (entries != nullptr)
        d.palette.assign(entries, entries + 4 * colours);
    rkBitmapDestroy(bitmap);
    return d;
}

std::vector<Decoded> decodeAll(const std::string& path)
{
    const Bytes file = fixture::readRealFile(path);
    size_t pages = fixture::directoryOffsets(file).size();
    if (file.size() < 4 || fixture::getLe32(file, 0) != DCX_MAGIC)
        pages = 1;
    std::vector<Decoded> all;
    for (size_t page = 1; page <= pages; ++page)
        all.push_back(decode(path, static_cast<int32_t>(page)));
    return all;
}

}  // namespace containertest
