// png_read_rows: reads every row of a PNG with libpng as pcxtool's reader
// does (the same buffer sizes and transforms, one png_read_row a row,
// libpng's checks on) and discards the rows: the PNG library's own share of
// reading the file, timed by bench/whole-runs.py beside pcxtool's run over
// the same file.
//
//   png_read_rows FILE...    prints "WIDTH HEIGHT" of each file it read
//   png_read_rows --version  prints libpng's and zlib's versions
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// pcxtool's stdio buffer and libpng's inflate buffer.
constexpr size_t READ_BUFFER_SIZE = size_t{256} << 10;

struct Reading {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    size_t rowBytes = 0;
    bool interlaced = false;
};

void onError(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "png_read_rows: %s\n", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The header and pcxtool's transforms: samples kept packed, 16-bit samples
// scaled to 8, a grey or RGB tRNS colour made an alpha channel.
bool readHeader(Reading* reading)
{
    if (setjmp(png_jmpbuf(reading->png)))
        return false;
    png_structp png = reading->png;
    png_infop info = reading->info;
    png_init_io(png, reading->file);
    png_set_compression_buffer_size(png, READ_BUFFER_SIZE);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if (colorType != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
        png_set_expand_gray_1_2_4_to_8(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    reading->width = png_get_image_width(png, info);
    reading->height = png_get_image_height(png, info);
    reading->rowBytes = png_get_rowbytes(png, info);
    reading->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    return true;
}

// Every row into the same buffer, or every pass of an interlaced image into
// the whole picture, then what follows the image data.
bool readRows(Reading* reading, png_bytep row, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(reading->png)))
        return false;
    if (reading->interlaced) {
        png_read_image(reading->png, rows);
    } else {
        for (png_uint_32 y = 0; y < reading->height; ++y)
            png_read_row(reading->png, row, nullptr);
    }
    png_read_end(reading->png, nullptr);
    return true;
}

int readFile(const char* path)
{
    Reading reading;
    reading.file = std::fopen(path, "rb");
    if (reading.file == nullptr) {
        std::perror(path);
        return 1;
    }
    std::setvbuf(reading.file, nullptr, _IOFBF, READ_BUFFER_SIZE);
    reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (reading.png != nullptr)
        reading.info = png_create_info_struct(reading.png);
    bool read = reading.info != nullptr && readHeader(&reading);
    if (read) {
        const size_t rowCount = reading.interlaced ? reading.height : 1;
        std::vector<png_byte> pixels(reading.rowBytes * rowCount);
        std::vector<png_bytep> rows(rowCount);
        for (size_t y = 0; y < rowCount; ++y)
            rows[y] = pixels.data() + reading.rowBytes * y;
        read = readRows(&reading, pixels.data(), rows.data());
    }
    png_destroy_read_struct(&reading.png, &reading.info, nullptr);
    std::fclose(reading.file);
    if (!read)
        return 1;
    std::printf("%u %u\n", static_cast<unsigned>(reading.width), static_cast<unsigned>(reading.height));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("libpng %s, zlib %s\n", png_get_libpng_ver(nullptr), zlibVersion());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_read_rows FILE... | --version\n");
        return 2;
    }
    for (int file = 1; file < argc; ++file)
        if (readFile(argv[file]) != 0)
            return 1;
    return 0;
}
