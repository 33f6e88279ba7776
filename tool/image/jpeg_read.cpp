// JPEG read through libjpeg a row at a time, its warnings of corrupt data
// taken as errors.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "image/jpeg_format.h"

namespace pcxtool {

namespace {

constexpr int32_t MAX_HEADER_DPI = 32767;
constexpr double CENTIMETRES_PER_INCH = 2.54;
constexpr size_t JPEG_READ_BUFFER_SIZE = size_t{64} << 10;
// A progressive file of more scans is refused: each scan goes over every
// coefficient again, so a small file of very many takes without end.
constexpr int MAX_SCANS = 500;

// libjpeg reports errors through error_exit, which must not return: it
// jumps back to the setjmp of the function that made the call, with the
// message kept here. The functions holding a setjmp keep only trivially
// destructible locals.
struct JpegState {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    FILE* file = nullptr;
    char message[JMSG_LENGTH_MAX] = {};  // the first error or corrupt-data warning
};

JpegState* stateOf(ImageReader* reader)
{
    return static_cast<JpegState*>(reader->state);
}

JpegState* stateOf(j_common_ptr common)
{
    return static_cast<JpegState*>(common->client_data);
}

void keepMessage(j_common_ptr common)
{
    JpegState* state = stateOf(common);
    if (state->message[0] == '\0')
        common->err->format_message(common, state->message);
}

[[noreturn]] void onJpegError(j_common_ptr common)
{
    keepMessage(common);
    std::longjmp(stateOf(common)->jump, 1);
}

// A warning (level -1) is of corrupt data, for which libjpeg makes up
// pixels: kept, so the read fails. An unknown JFIF revision says nothing of
// the pixels and is passed over, as are trace messages.
void onJpegMessage(j_common_ptr common, int level)
{
    if (level >= 0 || common->err->msg_code == JWRN_JFIF_MAJOR)
        return;
    ++common->err->num_warnings;
    keepMessage(common);
}

// Called as libjpeg reads: a progressive file past MAX_SCANS scans fails as
// an error would.
void onJpegProgress(j_common_ptr common)
{
    auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
    if (decoder->input_scan_number <= MAX_SCANS)
        return;
    JpegState* state = stateOf(common);
    std::snprintf(state->message, sizeof state->message, "more than %d scans", MAX_SCANS);
    std::longjmp(state->jump, 1);
}

bool failed(const JpegState& state)
{
    return state.message[0] != '\0';
}

std::string damaged(const JpegState& state)
{
    return std::string("damaged JPEG: ") + (failed(state) ? state.message : "cannot be read");
}

bool readHeader(JpegState* state)
{
    if (setjmp(state->jump))
        return false;
    jpeg_read_header(&state->decoder, TRUE);
    return !failed(*state);
}

bool startDecoding(JpegState* state)
{
    if (setjmp(state->jump))
        return false;
    jpeg_start_decompress(&state->decoder);
    return !failed(*state);
}

bool readScanline(JpegState* state, uint8_t* row)
{
    if (setjmp(state->jump))
        return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&state->decoder, rows, 1) == 1 && !failed(*state);
}

bool finishDecoding(JpegState* state)
{
    if (setjmp(state->jump))
        return false;
    jpeg_finish_decompress(&state->decoder);
    return !failed(*state);
}

// The density as dots per inch, rounded; none for an aspect ratio alone.
void readDensity(const jpeg_decompress_struct& decoder, Image* shape)
{
    if ((decoder.density_unit != 1 && decoder.density_unit != 2) || decoder.X_density == 0 ||
        decoder.Y_density == 0)
        return;
    const double scale = decoder.density_unit == 2 ? CENTIMETRES_PER_INCH : 1.0;
    const long x = std::lround(decoder.X_density * scale);
    const long y = std::lround(decoder.Y_density * scale);
    shape->xDpi = x > MAX_HEADER_DPI ? MAX_HEADER_DPI : static_cast<int32_t>(x);
    shape->yDpi = y > MAX_HEADER_DPI ? MAX_HEADER_DPI : static_cast<int32_t>(y);
}

// The colours asked of libjpeg, the size checked, the shape described.
bool describeImage(ImageReader* reader, std::string* error)
{
    jpeg_decompress_struct& decoder = stateOf(reader)->decoder;
    const J_COLOR_SPACE space = decoder.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) {
        *error = "a CMYK JPEG is not read (its colours would be wrong without its colour "
                 "profile)";
        return false;
    }
    const bool grey = space == JCS_GRAYSCALE;
    decoder.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const uint64_t width = decoder.image_width;
    const uint64_t height = decoder.image_height;
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width * height > static_cast<uint64_t>(reader->options.maxPixels)) {
        *error = size + " is over the limit of " + std::to_string(reader->options.maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    if (width > static_cast<uint64_t>(MAX_PAGE_SIDE) ||
        height > static_cast<uint64_t>(MAX_PAGE_SIDE)) {
        *error = size + " is too large for a PCX page (at most " + std::to_string(MAX_PAGE_SIDE) +
                 " pixels a side)";
        return false;
    }
    Image* shape = &reader->shape;
    shape->width = static_cast<int32_t>(width);
    shape->height = static_cast<int32_t>(height);
    shape->indexed = grey;
    shape->bitsPerPixel = grey ? 8 : 24;
    if (grey)
        setGreyRamp(shape, 256);
    readDensity(decoder, shape);
    return true;
}

}  // namespace

bool startsJpeg(const uint8_t* bytes, size_t size)
{
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool openJpeg(ImageReader* reader, std::string* error)
{
    auto* state = new JpegState;
    reader->state = state;
    state->file = std::fopen(reader->path.c_str(), "rbe");
    if (state->file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::setvbuf(state->file, nullptr, _IOFBF, JPEG_READ_BUFFER_SIZE);
    state->decoder.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = onJpegError;
    state->errors.emit_message = onJpegMessage;
    state->decoder.client_data = state;
    state->progress.progress_monitor = onJpegProgress;
    jpeg_create_decompress(&state->decoder);
    state->decoder.progress = &state->progress;
    state->created = true;
    jpeg_stdio_src(&state->decoder, state->file);
    if (!readHeader(state)) {
        *error = damaged(*state);
        return false;
    }
    if (!describeImage(reader, error))
        return false;
    if (!startDecoding(state)) {
        *error = damaged(*state);
        return false;
    }
    const int components = state->decoder.output_components;
    if (components != (reader->shape.indexed ? 1 : 3)) {
        *error = "damaged JPEG: " + std::to_string(components) + " colour components";
        return false;
    }
    reader->streamable = true;
    return true;
}

bool readJpegRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                  std::string* error)
{
    JpegState* state = stateOf(reader);
    for (int32_t i = 0; i < count; ++i) {
        if (!readScanline(state, rows + stride * static_cast<size_t>(i))) {
            *error = damaged(*state);
            return false;
        }
    }
    return true;
}

bool finishJpeg(ImageReader* reader, std::string* error)
{
    JpegState* state = stateOf(reader);
    if (!finishDecoding(state)) {
        *error = damaged(*state);
        return false;
    }
    return true;
}

void closeJpeg(ImageReader* reader)
{
    JpegState* state = stateOf(reader);
    if (state->created)
        jpeg_destroy_decompress(&state->decoder);
    if (state->file != nullptr)
        std::fclose(state->file);
    delete state;
    reader->state = nullptr;
}

}  // namespace pcxtool
