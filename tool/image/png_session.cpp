/*
 * Records libpng errors in the session, tests signatures and file names, and converts between dots
 * per inch and pixels per metre.
 */
#include "image/png_session.h"

#include <cmath>
#include <csetjmp>

#include "image/png_format.h"

namespace pcxtool {

namespace {

constexpr int32_t MAX_HEADER_DPI = 32767;
constexpr double METRES_PER_INCH = 0.0254;

}  // namespace

void onPngError(png_structp png, png_const_charp message)
{
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message);
    // Needs the setjmp of a function still running; png_jmpbuf finds the buffer inside the png
    // struct.
    longjmp(png_jmpbuf(png), 1);
}

void onPngWarning(png_structp, png_const_charp) {}

bool startsPng(const uint8_t* bytes, size_t size)
{
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool namesPng(const std::string& path)
{
    return hasExtension(path, "png");
}

uint32_t dpiToPixelsPerMetre(int32_t dpi)
{
    if (dpi <= 0)
        return 0;
    // 300 dpi is 300 / 0.0254 = 11811.02, stored as 11811, which pixelsPerMetreToDpi rounds back
    // to 300.
    return static_cast<uint32_t>(std::lround(dpi / METRES_PER_INCH));
}

int32_t pixelsPerMetreToDpi(uint32_t pixelsPerMetre)
{
    long dpi = std::lround(pixelsPerMetre * METRES_PER_INCH);
    if (dpi > MAX_HEADER_DPI)
        return MAX_HEADER_DPI;
    return static_cast<int32_t>(dpi);
}

}  // namespace pcxtool
