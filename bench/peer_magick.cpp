// ImageMagick's PCX and DCX coders through MagickCore: the file's bytes to
// an image list (BlobToImage), and images made from the raster to the
// file's bytes (ImageToBlob).
#include <magick/MagickCore.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "peer_codecs.h"

namespace bench {

using MImage = ::Image;  // MagickCore's image; bench::Image is the input page

namespace {

// Stretches 0..255 over the whole quantum range: with 16-bit quanta the factor is 65535 / 255 =
// 257, so 255 becomes 65535.
Quantum quantumOf(uint8_t value)
{
    return static_cast<Quantum>(value * (QuantumRange / 255));
}

// Adding half a step rounds to the nearest byte instead of down. With integer 16-bit quanta the
// half step is 128, so 128 gives 256 / 257 = 0 and 129 gives 257 / 257 = 1.
uint32_t byteOf(Quantum value)
{
    return static_cast<uint32_t>((value + QuantumRange / 510) / (QuantumRange / 255));
}

// Owns what the prepare and run lambdas of a task work on. They hold it by shared pointer, so it
// is released, and its output file removed, with the last of them.
struct Magick {
    ImageInfo* info = nullptr;
    ExceptionInfo* exception = nullptr;
    MImage* images = nullptr;  // the images made from the raster, for an encode
    std::string fileName;      // where an encode writes when not to a blob
    ~Magick()
    {
        if (!fileName.empty())
            unlink(fileName.c_str());
        if (images != nullptr)
            DestroyImageList(images);
        if (info != nullptr)
            DestroyImageInfo(info);
        if (exception != nullptr)
            DestroyExceptionInfo(exception);
    }
};

// Reading and writing as the input's format: "PCX" or "DCX".
bool openMagick(Magick* magick, bool container)
{
    magick->info = AcquireImageInfo();
    magick->exception = AcquireExceptionInfo();
    if (magick->info == nullptr || magick->exception == nullptr)
        return false;
    const char* format = container ? "DCX" : "PCX";
    CopyMagickString(magick->info->magick, format, MaxTextExtent);
    // The format prefix, as in "PCX:", makes MagickCore pick the coder by that name.
    CopyMagickString(magick->info->filename, (std::string(format) + ":").c_str(), MaxTextExtent);
    return true;
}

// The size is compared first because the callback writes image->columns colours into a buffer that
// comparePage sized for page.width.
Match imageMatches(MImage* image, const Image& page, const Bytes& raster, ExceptionInfo* exception)
{
    if (image->columns != static_cast<size_t>(page.width) || image->rows != static_cast<size_t>(page.height))
        return Match::Differs;
    return comparePage(page, raster, [&](int32_t y, uint32_t* out) {
        // The row belongs to the image's pixel cache and may be replaced by the next request, so
        // it is converted at once.
        const PixelPacket* pixels = GetVirtualPixels(image, 0, y, image->columns, 1, exception);
        if (pixels == nullptr)
            return false;
        for (size_t x = 0; x < image->columns; ++x)
            out[x] = byteOf(GetPixelRed(pixels + x)) << 16 |
                     byteOf(GetPixelGreen(pixels + x)) << 8 |
                     byteOf(GetPixelBlue(pixels + x));
        return true;
    });
}

// Reads the file once outside the timing and compares every page before run is set; the list read
// for the check is then destroyed.
PeerTask decodeTask(const Picture& in)
{
    PeerTask task;
    auto magick = std::make_shared<Magick>();
    if (!openMagick(magick.get(), in.container)) {
        task.error = "out of memory";
        return task;
    }
    MImage* images = BlobToImage(magick->info, in.file->data(), in.file->size(), magick->exception);
    if (images == nullptr) {
        task.error = "MagickCore reads nothing";
        return task;
    }
    bool inverted = false;
    MImage* image = images;
    // Walks the image list and the expected pages side by side. A list that ends early counts as a
    // mismatch for the page it lacks.
    for (size_t page = 0; page < in.pages->size() && task.error.empty(); ++page, image = GetNextImageInList(image)) {
        const Match match = image == nullptr
                                ? Match::Differs
                                : imageMatches(image, (*in.pages)[page], (*in.rasters)[page], magick->exception);
        if (match == Match::Differs)
            task.error = "page " + std::to_string(page + 1) + " read holds another picture";
        inverted = inverted || match == Match::Inverted;
    }
    // After a full match, image stands one past the last expected page, so anything still there is
    // an extra page.
    if (task.error.empty() && image != nullptr)
        task.error = "more pages read than the file has";
    DestroyImageList(images);
    if (!task.error.empty())
        return task;
    if (inverted)
        task.mark = "inv";
    // Only the pointer is captured, so the picture's bytes must outlive the task.
    const Bytes* file = in.file;
    task.run = [magick, file] {
        MImage* read = BlobToImage(magick->info, file->data(), file->size(), magick->exception);
        if (read == nullptr)
            return false;
        // Destroying the list is part of the timed step.
        DestroyImageList(read);
        return true;
    };
    return task;
}

// Empty bytes stand for a failed write. MagickCore allocates the blob, so it must be released with
// RelinquishMagickMemory once its bytes are copied.
Bytes writeBlob(Magick* magick)
{
    size_t length = 0;
    void* blob = ImageToBlob(magick->info, magick->images, &length, magick->exception);
    if (blob == nullptr)
        return {};
    const Bytes written(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + length);
    RelinquishMagickMemory(blob);
    return written;
}

// The counterpart of writeBlob for tasks with a file name: writes the list to that path and reads
// the bytes back. Empty when the write fails.
Bytes writeFile(Magick* magick)
{
    if (WriteImages(magick->info, magick->images, magick->fileName.c_str(), magick->exception) != MagickTrue)
        return {};
    std::ifstream file(magick->fileName, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A folder in memory (tmpfs) where there is one.
std::string shmDirectory()
{
    struct stat status {};
    return stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
}

// A palette image (PseudoClass) of the page's colours and indices.
MImage* paletteImage(const ImageInfo* info, const Image& page, const Bytes& raster, ExceptionInfo* exception)
{
    // constitute sends 24-bit pages elsewhere, so at the usual depths up to 8 perByte below is at
    // least 1. Depth 4 gives 16 colours and the mask 15.
    const int32_t depth = page.bitsPerPixel * page.planeCount;
    const size_t colours = size_t{1} << depth;
    MImage* image = AcquireImage(info);
    if (image == nullptr)
        return nullptr;
    // The extent must be set before pixels are requested. From here on, each failure has to
    // destroy the image, as the caller gets only a null pointer.
    if (SetImageExtent(image, page.width, page.height) == MagickFalse ||
        AcquireImageColormap(image, colours) == MagickFalse) {
        DestroyImage(image);
        return nullptr;
    }
    for (size_t i = 0; i < colours; ++i) {
        image->colormap[i].red = quantumOf(page.palette[3 * i]);
        image->colormap[i].green = quantumOf(page.palette[3 * i + 1]);
        image->colormap[i].blue = quantumOf(page.palette[3 * i + 2]);
    }
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(page));
    const uint32_t mask = (1u << depth) - 1;
    const int32_t perByte = 8 / depth;
    for (int32_t y = 0; y < page.height; ++y) {
        // Queueing suits rows that are overwritten whole, as the old pixels need not be read. The
        // index queue belongs to the rows queued last, so it is fetched after them.
        PixelPacket* pixels = QueueAuthenticPixels(image, 0, y, image->columns, 1, exception);
        IndexPacket* indexes = GetAuthenticIndexQueue(image);
        if (pixels == nullptr || indexes == nullptr) {
            DestroyImage(image);
            return nullptr;
        }
        const uint8_t* row = raster.data() + rowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < page.width; ++x) {
            // High bits first, as in rowColours: at depth 2, pixel 1 of a byte shifts by 8 - 2 * 2
            // = 4.
            const int32_t shift = 8 - depth * (x % perByte + 1);
            const size_t index = (row[x / perByte] >> shift) & mask;
            indexes[x] = static_cast<IndexPacket>(index);
            // The colour is stored beside the index, so both views of the pixel agree whichever
            // one a coder reads.
            pixels[x].red = image->colormap[index].red;
            pixels[x].green = image->colormap[index].green;
            pixels[x].blue = image->colormap[index].blue;
            // Queued pixels have undefined contents, so opacity has to be written as well as the
            // colours.
            pixels[x].opacity = OpaqueOpacity;
        }
        // Changes to the queued row reach the image only through this call, so it runs once for
        // each row.
        if (SyncAuthenticPixels(image, exception) == MagickFalse) {
            DestroyImage(image);
            return nullptr;
        }
    }
    return image;
}

// The image a MagickCore user would hold for the page: colour pixels for a
// 24-bit page, a palette image otherwise.
MImage* constitute(const ImageInfo* info, const Image& page, const Bytes& raster, ExceptionInfo* exception)
{
    if (page.bitsPerPixel * page.planeCount != 24)
        return paletteImage(info, page, raster, exception);
    // ConstituteImage expects rows without padding between them, so each is packed to width * 3
    // bytes: a row 5 pixels wide takes 15. It copies the pixels, so the vector may end with this
    // function.
    std::vector<uint8_t> pixels(static_cast<size_t>(page.width) * 3 * static_cast<size_t>(page.height));
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(page));
    const size_t tight = static_cast<size_t>(page.width) * 3;
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(pixels.data() + tight * static_cast<size_t>(y), raster.data() + rowBytes * static_cast<size_t>(y),
                    tight);
    return ConstituteImage(page.width, page.height, "RGB", CharPixel, pixels.data(), exception);
}

// Images made afresh from the input's rasters, as a write changes the
// images it writes (a 1-bit page's colours).
bool makeImages(Magick* magick, const Input& in)
{
    // Frees the list of the previous call, so repeated prepare steps do not pile up images.
    if (magick->images != nullptr)
        DestroyImageList(magick->images);
    // Appending to a null list starts a new one. If a page fails, the images made so far stay here
    // for the next call or the destructor.
    magick->images = nullptr;
    for (size_t page = 0; page < in.pages.size(); ++page) {
        MImage* image = constitute(magick->info, in.pages[page], in.rasters[page], magick->exception);
        if (image == nullptr)
            return false;
        AppendImageToList(&magick->images, image);
    }
    return true;
}

PeerTask encodeTask(const Input& in)
{
    PeerTask task;
    auto magick = std::make_shared<Magick>();
    if (!openMagick(magick.get(), in.kind == InputKind::FaxDcx)) {
        task.error = "out of memory";
        return task;
    }
    // Asks for all images of the list in one file instead of one file for each, which a container
    // of several pages needs.
    magick->info->adjoin = MagickTrue;
    // Its DCX writer puts the first page alone and a wrong offset into a
    // blob; a file (in memory, on tmpfs) it writes whole.
    if (in.kind == InputKind::FaxDcx) {
        // The process id keeps benchmark processes that run at the same time from writing to the
        // same file.
        magick->fileName = shmDirectory() + "/pcx-peer-bench-" + std::to_string(getpid()) + ".dcx";
        task.mark = "file";
    }
    // Written twice, each of fresh images, to show that it gives the same bytes.
    Bytes first;
    Bytes written;
    // When the images cannot be made, the bytes stay empty and go on to the checks below like any
    // other result.
    if (makeImages(magick.get(), in))
        first = magick->fileName.empty() ? writeBlob(magick.get()) : writeFile(magick.get());
    if (makeImages(magick.get(), in))
        written = magick->fileName.empty() ? writeBlob(magick.get()) : writeFile(magick.get());
    markWritten(checkWrittenFile(in, written), &task);
    // MagickCore's own reason is only added to an error already found; a warning beside a correct
    // file does not fail the task.
    if (!task.error.empty() && magick->exception->severity != UndefinedException)
        task.error += std::string(" (MagickCore: ") + (magick->exception->reason ? magick->exception->reason : "?") + ")";
    if (task.error.empty() && written != first)
        task.error = "a second write of the same images gives other bytes";
    if (!task.error.empty())
        return task;
    // Writing may alter the images, so they are rebuilt before each timed step. The input is
    // captured by reference and must outlive the task, whereas magick is kept alive by the lambda.
    task.prepare = [magick, &in] { return makeImages(magick.get(), in); };
    if (!magick->fileName.empty()) {
        // Each run writes the same path again; reading the file back is left out of the timing.
        task.run = [magick] { return WriteImages(magick->info, magick->images, magick->fileName.c_str(),
                                                 magick->exception) == MagickTrue; };
        return task;
    }
    // Times the encoding together with the release of the blob.
    task.run = [magick] {
        size_t size = 0;
        void* bytes = ImageToBlob(magick->info, magick->images, &size, magick->exception);
        if (bytes == nullptr)
            return false;
        RelinquishMagickMemory(bytes);
        return true;
    };
    return task;
}

}  // namespace

// Has to run before the first task is made. MagickFalse leaves the process's signal handlers as
// they are.
void magickStart(const char* program, int32_t threads)
{
    MagickCoreGenesis(program, MagickFalse);
    if (threads > 0)
        SetMagickResourceLimit(ThreadResource, static_cast<MagickSizeType>(threads));
}

// Tasks must be gone by now, since the destructor of Magick still calls into MagickCore.
void magickStop()
{
    MagickCoreTerminus();
}

std::string magickVersion()
{
    // "ImageMagick 6.9.11-60 Q16 x86_64 2021-01-25 https://..." to its first three words
    std::string version = GetMagickVersion(nullptr);
    size_t end = 0;
    // Finds the third blank: the first search starts at 0, later ones just past the blank found
    // before (11, so 12 in the example). With fewer blanks, end becomes npos and substr keeps the
    // whole text.
    for (int32_t word = 0; word < 3 && end != std::string::npos; ++word)
        end = version.find(' ', end + (word > 0 ? 1 : 0));
    return version.substr(0, end);
}

int64_t magickThreads()
{
    return static_cast<int64_t>(GetMagickResourceLimit(ThreadResource));
}

PeerTask magickDecode(const Picture& picture)
{
    return decodeTask(picture);
}

PeerTask magickEncode(const Input& in)
{
    return encodeTask(in);
}

}  // namespace bench
