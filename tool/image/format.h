// The outside picture formats behind one interface: a file is opened (its
// header read and checked), its rows are read in order, and it is finished
// (what follows the rows checked); a reference bitmap is written. The table
// of formats tells a file's format by its first bytes and an output's by
// its name. Errors are texts without the file name, which the caller puts
// in front.
#ifndef PCXTOOL_IMAGE_FORMAT_H
#define PCXTOOL_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

struct ImageReadOptions {
    bool dropAlpha = false;   // discard transparency instead of refusing it
    int64_t maxPixels = 0;    // width x height above this is refused
    // Which picture of a file that holds several (a TIFF's directories),
    // from 0; a file of one picture has only picture 0. Kept in the options
    // so that a file opened again opens the same picture.
    int32_t image = 0;
};

struct ImageFormat;

// A picture file open for reading. Rows come in the image's layout (the
// bits past each row's last pixel zero), nextRow on.
struct ImageReader {
    const ImageFormat* format = nullptr;
    std::string path;
    ImageReadOptions options;
    void* state = nullptr;     // the format's own record; see closeImage
    Image shape;               // size, kind, depth, palette, resolution; no rows
    int32_t nextRow = 0;
    bool wholeOnly = false;    // the rows come only all at once (interlaced)
    bool anyRow = false;       // reading may start at any row (seekImageRow)
    // A page may take the rows as a save asks for them: no pixel has to be
    // seen before the picture is known to be good (transparency), and they
    // come a few at a time.
    bool streamable = false;
};

// One outside format: its name in messages, how its files and output names
// are told, and its steps. open fills the reader's shape, state and flags;
// readRows reads count rows from reader->nextRow on, row i at rows + stride
// * i; finish checks what follows the rows and what the whole picture must
// be; close frees the state, also after a failure; write makes a file from
// a reference bitmap (its first page, for a format of several). countImages
// says how many pictures a file of a format of several holds; null for a
// format of one picture a file, whose open refuses any picture but 0.
struct ImageFormat {
    const char* name;
    bool (*startsFile)(const uint8_t* bytes, size_t size);
    bool (*namesOutput)(const std::string& path);
    bool (*open)(ImageReader* reader, std::string* error);
    bool (*readRows)(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                     std::string* error);
    bool (*finish)(ImageReader* reader, std::string* error);
    void (*close)(ImageReader* reader);
    bool (*write)(const std::string& path, BitmapDescriptor* bitmap, std::string* error);
    bool (*countImages)(const std::string& path, int32_t* count, std::string* error);
};

// The formats read and written, PNG first.
extern const ImageFormat* const IMAGE_FORMATS[];
extern const size_t IMAGE_FORMAT_COUNT;

// The format whose files start with these bytes, or null.
const ImageFormat* formatOfStart(const uint8_t* bytes, size_t size);

// Whether the file starts as a file of one of the formats.
bool looksLikeImage(const std::string& path);

// The format an output name asks for (.png; .pbm, .pgm, .ppm, .pnm; .tif,
// .tiff), or null.
const ImageFormat* formatNamedBy(const std::string& path);

// The format an output is written in: the one its name asks for, PNG for
// any other name.
const ImageFormat* outputFormat(const std::string& path);

// Opens a file of any format, told by its first bytes, with the format's
// checks of its header. The caller closes the reader, also after a failure.
bool openImage(const std::string& path, const ImageReadOptions& options, ImageReader* reader,
               std::string* error);

// How many pictures the file holds, told by its first bytes: a TIFF's
// directories, 1 for a format of one picture a file. False with why when the
// file is of no format or cannot be read.
bool countImages(const std::string& path, int32_t* count, std::string* error);

// Whether the file, told by its first bytes, is of a format whose files
// may hold several pictures (TIFF).
bool mayHoldSeveralImages(const std::string& path);

// Opens the file as a file of the given format; options.image says which
// of its pictures.
bool openImageAs(const ImageFormat* format, const std::string& path,
                 const ImageReadOptions& options, ImageReader* reader, std::string* error);

// Reads the next count rows; a reader that is wholeOnly takes every row in
// one call.
bool readImageRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                   std::string* error);

// Makes row the next one read, for a reader that is anyRow.
bool seekImageRow(ImageReader* reader, int32_t row, std::string* error);

// Once every row is read: what follows them, and the whole picture's checks.
bool finishImage(ImageReader* reader, std::string* error);

void closeImage(ImageReader* reader);

// Reads a picture whole: open, every row into the image's rows, finish. PNG
// grey and palette images, PBM and PGM, TIFF grey and palette directories
// and grey JPEGs become indexed (grey with a ramp palette of its depth,
// reversed for a min-is-white TIFF; PBM black entry 0), RGB ones 24-bit;
// 16-bit samples are scaled to 8 bits; a PNG or TIFF pixel that is not fully
// opaque is refused unless dropAlpha is set, which keeps the colour values
// as stored. The caller releases the image, also after a failure.
bool readImageFile(const std::string& path, const ImageReadOptions& options, Image* image,
                   std::string* error);

// Opens a picture for a page read row by row when its reader is streamable:
// describes its shape, palette and resolution (no rows) and makes source
// read its rows through the reader. A format whose reading starts only at
// the first row holds the rows of the first pass (up to 16 MiB) for a
// second pass over them, and starts the file again for a row before the
// last one read past those. Otherwise false, leaving readImageFile to read
// or refuse the file.
bool openImageRows(const std::string& path, const ImageReadOptions& options, Image* shape,
                   RowSource* source);

// The palette of a reference bitmap as the writers take it: the entries
// set (kernel entries are blue, green, red, 0), black past them, the grey
// ramp of the depth when none is set. entries is 1 << depth long.
void bitmapPalette(BitmapDescriptor* bitmap, Rgb* entries);

}  // namespace pcxtool

#endif
