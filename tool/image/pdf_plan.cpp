// The PDF image a reference bitmap becomes, and the size of its page.
#include "image/format.h"
#include "image/pdf_image.h"

namespace pcxtool {

namespace {

constexpr int32_t UNSTATED_DPI = 72;

bool isBlack(const Rgb& c)
{
    return c.r == 0 && c.g == 0 && c.b == 0;
}

bool isWhite(const Rgb& c)
{
    return c.r == 255 && c.g == 255 && c.b == 255;
}

bool isGreyRamp(const Rgb* entries, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
        if (!(entries[i] == Rgb{v, v, v}))
            return false;
    }
    return true;
}

}  // namespace

PdfPageResolution pdfPageResolution(const BitmapDescriptor* bitmap)
{
    const int32_t x = bitmap->xResolution > 0 ? bitmap->xResolution : 0;
    const int32_t y = bitmap->yResolution > 0 ? bitmap->yResolution : 0;
    if (x == 0 && y == 0)
        return PdfPageResolution{UNSTATED_DPI, UNSTATED_DPI};
    return PdfPageResolution{x > 0 ? x : y, y > 0 ? y : x};
}

double pdfPageSide(int32_t pixels, int32_t dpi)
{
    // The most whole ten-thousandths of a point short of the exact side:
    // a side of exactly so many points can come out a shade over the pixels
    // in a renderer's arithmetic (622.08 * 200 / 72 does), which takes a
    // pixel more.
    const int64_t steps = (int64_t{pixels} * 72 * 10000 - 1) / int64_t{dpi};
    return static_cast<double>(steps) / 10000.0;
}

PdfImagePlan planPdfImage(BitmapDescriptor* bitmap)
{
    PdfImagePlan plan;
    plan.width = bitmap->width;
    plan.height = bitmap->height;
    const int32_t depth = bitmap->bitsPerPixel;
    const auto width = static_cast<size_t>(bitmap->width);
    if (depth == 24) {
        plan.rowBytes = 3 * width;
        plan.paethRows = true;
        plan.bytesPerPixel = 3;
        return plan;
    }
    plan.bitsPerComponent = depth;
    plan.rowBytes = (width * static_cast<size_t>(depth) + 7) / 8;
    plan.paletteSize = 1 << depth;
    bitmapPalette(bitmap, plan.palette);
    if (depth == 1) {
        plan.faxMask = true;
        const bool inkIsZero = isBlack(plan.palette[0]) && isWhite(plan.palette[1]);
        plan.invertRows = inkIsZero;
        plan.ink = plan.palette[inkIsZero ? 0 : 1];
        plan.paper = plan.palette[inkIsZero ? 1 : 0];
        return plan;
    }
    plan.colourSpace = isGreyRamp(plan.palette, plan.paletteSize) ? PdfColourSpace::GREY
                                                                   : PdfColourSpace::INDEXED;
    plan.paethRows = depth == 8 && plan.colourSpace == PdfColourSpace::GREY;
    plan.bytesPerPixel = 1;
    return plan;
}

}  // namespace pcxtool
