// Our codec: fltLoad through the module's export from the reference
// kernel's memory file into a reference bitmap, and fltSave from a reference
// bitmap into a new memory file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "filter/pcx_format.h"
#include "peer_codecs.h"
#include "bench_filter.h"
#include "refkernel/imgkernel.h"

namespace bench {
namespace {

// Builds and checks our module's decode and encode tasks, and also judges the files that peers
// write. Pages go through the kernel's memory files, which are shared by name, so each use has its
// own name prefix. A task is checked against the expected picture once while being built; its run
// step then repeats only the load or save and looks at the return code. checkWrittenFile loads
// written bytes back with our module, and markWritten turns its verdict into a peer task's error
// and marks. loadCorpusFile makes our own load of a file the picture that others are compared
// with.
struct Bitmaps {
    std::vector<BitmapDescriptor*> list;
    // The list owns its bitmaps, so a copied Bitmaps would destroy them twice; tasks share one
    // through a shared_ptr instead.
    ~Bitmaps()
    {
        for (BitmapDescriptor* bitmap : list)
            rkBitmapDestroy(bitmap);
    }
};

// Page numbers start at 1, so callers with a zero-based index add one. A return of 1 means
// success.
int32_t loadPage(const std::string& fileName, int32_t pageNumber, BitmapDescriptor* bitmap)
{
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, fileName.c_str(), pageNumber, bitmap, READ_BUFFER_SIZE);
    return benchFilter().fltLoad(&request);
}

// Entries are four bytes, blue first, and are packed as red, green, blue from the top: bytes 10 20
// 30 00 (hex) give 0x302010. Without a palette, or past its end, colours stay 0, and entries
// beyond 256 are ignored.
Palette bitmapPalette(const BitmapDescriptor* bitmap)
{
    Palette palette{};
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &count);
    for (int32_t i = 0; entries != nullptr && i < count && i < 256; ++i)
        palette[i] = uint32_t{entries[4 * i + 2]} << 16 | uint32_t{entries[4 * i + 1]} << 8 | entries[4 * i];
    return palette;
}

// Compares colours and not stored bytes: comparePage asks for a row at a time, and each is turned
// into colours through the bitmap's own depth and palette. That lets a page held at another depth
// still match.
Match bitmapMatches(BitmapDescriptor* bitmap, const Image& image, const Bytes& raster)
{
    const Palette palette = bitmapPalette(bitmap);
    return comparePage(image, raster, [&](int32_t y, uint32_t* out) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        if (row == nullptr)
            return false;
        rowColours(row, image.width, bitmap->bitsPerPixel, palette, out);
        return true;
    });
}

// Gives 0 when the four bytes do not all lie within the data, so a short file is never read past
// its end.
uint32_t le32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Bitmaps holding the input's rows, with the page's palette, as a host hands them to a save.
bool fillSourceBitmaps(const Input& in, Bitmaps* bitmaps)
{
    for (size_t page = 0; page < in.pages.size(); ++page) {
        BitmapDescriptor* bitmap = sourceBitmap(in, page);
        if (bitmap == nullptr)
            return false;
        // Handed to the owner at once, so that bitmaps already made are freed if a later page
        // fails.
        bitmaps->list.push_back(bitmap);
    }
    return true;
}

int32_t saveAll(const Input& in, const std::string& fileName, const Bitmaps& bitmaps)
{
    // Each save starts without the old file; otherwise an appending save would add its pages to
    // those of the run before.
    rkMemoryFileRemove(fileName.c_str());
    const int32_t depth = kernelDepth(in.kind);
    for (BitmapDescriptor* bitmap : bitmaps.list) {
        PageOptions options;
        FilterSaveRequest request;
        rkSaveRequest(&request, &options, fileName.c_str(), bitmap, depth, 1, 0);
        request.flags = in.kind == InputKind::FaxDcx ? SAVE_FLAG_APPEND : 0;
        // The first page that fails ends the save, and its code goes back to the caller.
        if (int32_t rc = benchFilter().fltSave(&request); rc != 1)
            return rc;
    }
    return 1;
}

Bytes memoryFile(const std::string& fileName)
{
    // Called first without a buffer to learn the size, then again to fill one of that size. A
    // missing or empty file gives no bytes.
    const int64_t size = rkMemoryFileGet(fileName.c_str(), nullptr, 0);
    if (size <= 0)
        return {};
    Bytes file(static_cast<size_t>(size));
    rkMemoryFileGet(fileName.c_str(), file.data(), file.size());
    return file;
}

PeerTask decodeTask(const Picture& picture)
{
    PeerTask task;
    const Image& first = picture.pages->front();
    auto bitmaps = std::make_shared<Bitmaps>();
    // One bitmap, with the first page's size and the picture's depth, takes all pages in turn, so
    // the timed step makes no bitmap of its own.
    BitmapDescriptor* bitmap = rkBitmapCreate(first.width, first.height, picture.depth);
    if (bitmap == nullptr) {
        task.error = "no bitmap";
        return task;
    }
    bitmaps->list.push_back(bitmap);
    const int32_t pageCount = static_cast<int32_t>(picture.pages->size());
    // Each page is checked before anything is timed. Only Same will do: an inverted picture,
    // accepted with a mark from a peer's written file, is an error here.
    for (int32_t page = 0; page < pageCount; ++page)
        if (loadPage(picture.memoryName, page + 1, bitmap) != 1 ||
            bitmapMatches(bitmap, (*picture.pages)[page], (*picture.rasters)[page]) != Match::Same) {
            task.error = "our load gives another picture";
            return task;
        }
    const std::string fileName = picture.memoryName;
    // Holds the bitmap and a copy of the name, not the picture; the memory file must stay in place
    // under that name while the task is used.
    task.run = [bitmaps, fileName, pageCount] {
        for (int32_t page = 0; page < pageCount; ++page)
            if (loadPage(fileName, page + 1, bitmaps->list.front()) != 1)
                return false;
        return true;
    };
    return task;
}

PeerTask encodeTask(const Input& in)
{
    PeerTask task;
    auto bitmaps = std::make_shared<Bitmaps>();
    const std::string fileName = std::string(RK_MEMORY_FILE_PREFIX) + "peer-ours-" + in.name;
    // This first save is the one that is read back and checked; the timed runs repeat it with the
    // same bitmaps.
    if (!fillSourceBitmaps(in, bitmaps.get()) || saveAll(in, fileName, *bitmaps) != 1) {
        task.error = "our save failed";
        return task;
    }
    const WrittenCheck check = checkWrittenFile(in, memoryFile(fileName));
    task.error = check.error;
    // What is only a mark for a peer is an error for us: our save has to keep both colours and
    // depth.
    if (check.error.empty() && (check.inverted || check.otherDepth != 0))
        task.error = "our save gives the picture inverted or at another depth";
    if (!task.error.empty())
        return task;
    // The input is held by reference and must outlive the task, while the bitmaps are kept alive
    // by the shared pointer.
    task.run = [&in, bitmaps, fileName] { return saveAll(in, fileName, *bitmaps) == 1; };
    return task;
}

}  // namespace

// Loads each written page back with our module and compares it with the input's. The loop ends at
// the first error, whose text names the page counted from 1. A changed depth or inverted colours
// are noted without ending it.
WrittenCheck checkWrittenFile(const Input& in, const Bytes& file)
{
    WrittenCheck check;
    const std::string fileName = std::string(RK_MEMORY_FILE_PREFIX) + "peer-written";
    if (file.empty() || rkMemoryFileSet(fileName.c_str(), file.data(), file.size()) != 1) {
        check.error = "no file written";
        return check;
    }
    for (size_t page = 0; page < in.pages.size() && check.error.empty(); ++page) {
        const std::string name = "page " + std::to_string(page + 1);
        // In a DCX file the page offsets follow the first four bytes, four bytes each: page index
        // 0 is read at 4, index 2 at 12. Other files hold their page at the start.
        const size_t start = in.kind == InputKind::FaxDcx ? le32(file, 4 + 4 * page) : 0;
        const Image& image = in.pages[page];
        const int32_t depth = pcxDepth(file, start);
        Bitmaps bitmap;
        // Made at the depth found in the file and not the input's, so a peer that wrote, say, 8
        // bits for a 1-bit page can still be compared by colour. Depth 0 means the header gave
        // none we can use.
        BitmapDescriptor* made = depth == 0 ? nullptr : rkBitmapCreate(image.width, image.height, depth);
        if (made == nullptr) {
            check.error = name + " is no PCX page we read";
            break;
        }
        bitmap.list.push_back(made);
        if (depth != kernelDepth(in.kind))
            check.otherDepth = depth;
        if (loadPage(fileName, static_cast<int32_t>(page + 1), made) != 1)
            check.error = name + " does not load";
        else if (const Match match = bitmapMatches(made, image, in.rasters[page]); match == Match::Differs)
            check.error = name + " holds another picture (written at " + std::to_string(depth) + " bits)";
        else
            check.inverted = check.inverted || match == Match::Inverted;
    }
    // Also reached after a failed page, so the next check finds the shared name free.
    rkMemoryFileRemove(fileName.c_str());
    return check;
}

// Both marks can apply and are joined by a space, as in "inv 8-bit". Only another depth takes the
// peer out of the ratio, because it then did a different job; inverted colours leave it in.
void markWritten(const WrittenCheck& check, PeerTask* task)
{
    task->error = check.error;
    auto add = [task](const std::string& mark) { task->mark += (task->mark.empty() ? "" : " ") + mark; };
    if (check.inverted)
        add("inv");
    if (check.otherDepth != 0) {
        add(std::to_string(check.otherDepth) + "-bit");
        task->comparable = false;
    }
}

// Copies no picture data: file, pages and rasters point into the input, which must outlive the
// result.
Picture inputPicture(const Input& in)
{
    Picture picture;
    picture.name = in.name;
    picture.memoryName = in.memoryName;
    picture.file = &in.file;
    picture.container = in.kind == InputKind::FaxDcx;
    picture.depth = kernelDepth(in.kind);
    picture.pages = &in.pages;
    picture.rasters = &in.rasters;
    picture.rasterBytes = in.rasterBytes;
    return picture;
}

bool loadCorpusFile(const std::string& path, const std::string& name, CorpusFile* out)
{
    std::ifstream stream(path, std::ios::binary);
    // A file that cannot be opened leaves this empty and is refused below, like an empty one.
    out->file.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    const std::string memoryName = std::string(RK_MEMORY_FILE_PREFIX) + "peer-corpus-" + name;
    benchFilter();
    FileInfoRecord info{};
    if (out->file.empty() || rkMemoryFileSet(memoryName.c_str(), out->file.data(), out->file.size()) != 1 ||
        rkProbeFileInfo(memoryName.c_str(), &info, sizeof info, 0, 0) != 1)
        return false;
    // Size and depth come from the probe, as the bitmap has to exist before the page can be loaded
    // into it.
    const int32_t depth = info.bitsPerPixel;
    Bitmaps bitmap;
    BitmapDescriptor* made = rkBitmapCreate(info.width, info.height, depth);
    if (made == nullptr)
        return false;
    bitmap.list.push_back(made);
    if (loadPage(memoryName, 1, made) != 1)
        return false;
    // The page as one plane of the bitmap's depth (24 bits: three bytes a pixel), with its palette.
    Image page;
    page.width = info.width;
    page.height = info.height;
    page.bitsPerPixel = static_cast<uint8_t>(depth == 24 ? 8 : depth);
    page.planeCount = static_cast<uint8_t>(depth == 24 ? 3 : 1);
    // Bytes in a row of one plane, rounded up: 100 pixels at 1 bit take (100 + 7) / 8 = 13. At 24
    // bits each of the three planes has one byte a pixel, so 100.
    page.lineLength = depth == 24 ? info.width : (info.width * depth + 7) / 8;
    const Palette palette = bitmapPalette(made);
    // Splits each packed colour into three bytes, red first: 0x302010 becomes 30, 20, 10 (hex).
    for (size_t i = 0; i < palette.size(); ++i) {
        page.palette[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
        page.palette[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
        page.palette[3 * i + 2] = static_cast<uint8_t>(palette[i]);
    }
    // Only the bytes that carry pixels are copied from each bitmap row, so the rows lie in the
    // raster without gaps.
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(page));
    Bytes raster(rowBytes * static_cast<size_t>(page.height));
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(raster.data() + rowBytes * static_cast<size_t>(y), rkBitmapRow(made, y), rowBytes);
    out->pages.assign(1, page);
    out->rasters.assign(1, std::move(raster));
    // Its pointers lead to members of out itself, so out must stay where it is while the picture
    // is in use.
    Picture& picture = out->picture;
    picture.name = name;
    picture.memoryName = memoryName;
    picture.file = &out->file;
    picture.depth = depth;
    picture.pages = &out->pages;
    picture.rasters = &out->rasters;
    picture.rasterBytes = static_cast<int64_t>(out->rasters.front().size());
    return true;
}

PeerTask oursDecode(const Picture& picture)
{
    return decodeTask(picture);
}

PeerTask oursEncode(const Input& in)
{
    return encodeTask(in);
}

}  // namespace bench
