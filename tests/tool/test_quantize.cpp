// pcxtool's colour reduction: a photo-like picture reduced to 256, 16 and 2
// colours, with and without dithering, uses at most that many, stays close
// to the picture, is the same every time and differs with dithering; a
// picture already within the colours comes back exactly; a depth that
// holds no palette is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"
#include "pages/quantize.h"

namespace {

using pcxtool::Image;
using pcxtool::QuantizeRequest;
using pcxtool::Rgb;

// A 24-bit picture of colour(x, y).
template <typename Colour>
Image rgbPicture(int32_t width, int32_t height, Colour colour)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 24;
    image.xDpi = 300;
    image.yDpi = 150;
    pcxtool::allocateImageRows(&image);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.rows + image.stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
    }
    return image;
}

uint8_t clamped(double v)
{
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Smooth gradients, a bright disc and grain: many thousands of colours.
Image photo()
{
    std::mt19937 random(5);
    std::normal_distribution<double> grain(0.0, 6.0);
    return rgbPicture(192, 128, [&](int32_t x, int32_t y) {
        const double disc = std::hypot(x - 120.0, y - 50.0) < 30.0 ? 70.0 : 0.0;
        return Rgb{clamped(x * 255.0 / 191 + grain(random)),
                   clamped(60 + y * 1.2 + disc + grain(random)),
                   clamped(128 + 100 * std::sin(x / 17.0 + y / 23.0) + grain(random))};
    });
}

Rgb pixelColour(const Image& image, int32_t x, int32_t y)
{
    const uint8_t* row = pcxtool::imageRow(image, y);
    if (!image.indexed)
        return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    return image.palette.at(pcxtool::entryAt(row, static_cast<size_t>(x), image.bitsPerPixel));
}

// The palette index of every pixel, and whether each is within the palette.
std::vector<uint8_t> indices(const Image& image)
{
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            all.push_back(pcxtool::entryAt(pcxtool::imageRow(image, y), static_cast<size_t>(x),
                                           image.bitsPerPixel));
    return all;
}

size_t coloursUsed(const Image& image)
{
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const Rgb c = pixelColour(image, x, y);
            seen.insert(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
        }
    return seen.size();
}

// The mean absolute difference of the components of the two pictures.
double meanDifference(const Image& a, const Image& b)
{
    double sum = 0;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            const Rgb p = pixelColour(a, x, y);
            const Rgb q = pixelColour(b, x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    return sum / (3.0 * a.width * a.height);
}

struct ReductionCase {
    int32_t depth;
    bool dither;
    // Of the component difference from the picture, whose grain alone (not
    // to be had in 256 colours) makes some 5; about a quarter over what
    // the library reaches.
    double meanBound;
};

constexpr ReductionCase REDUCTIONS[] = {
    {8, false, 7.0}, {8, true, 7.0}, {4, false, 22.0}, {4, true, 24.0},
    {1, false, 58.0}, {1, true, 58.0},
};

TEST(Quantize, APhotoIsReducedCloselyToTheColoursOfTheDepth)
{
    Image picture = photo();
    ASSERT_GT(coloursUsed(picture), 10000u);
    for (const ReductionCase& reduction : REDUCTIONS) {
        SCOPED_TRACE("depth " + std::to_string(reduction.depth) +
                     (reduction.dither ? ", dithered" : ", not dithered"));
        const QuantizeRequest request{reduction.depth, reduction.dither};
        Image reduced;
        std::string error;
        ASSERT_TRUE(pcxtool::quantizeImage(picture, request, &reduced, &error)) << error;
        EXPECT_TRUE(reduced.indexed);
        EXPECT_EQ(reduced.bitsPerPixel, reduction.depth);
        EXPECT_EQ(reduced.width, picture.width);
        EXPECT_EQ(reduced.height, picture.height);
        EXPECT_EQ(reduced.xDpi, 300);
        EXPECT_EQ(reduced.yDpi, 150);
        const size_t most = size_t{1} << reduction.depth;
        EXPECT_LE(reduced.palette.size(), most);
        EXPECT_GE(reduced.palette.size(), most / 2);
        for (uint8_t index : indices(reduced))
            ASSERT_LT(index, reduced.palette.size());
        EXPECT_LE(coloursUsed(reduced), most);
        const double difference = meanDifference(picture, reduced);
        EXPECT_LT(difference, reduction.meanBound);

        Image again;
        ASSERT_TRUE(pcxtool::quantizeImage(picture, request, &again, &error)) << error;
        EXPECT_TRUE(again.palette == reduced.palette);
        EXPECT_TRUE(indices(again) == indices(reduced));
        pcxtool::releaseImage(&again);
        pcxtool::releaseImage(&reduced);
    }
    pcxtool::releaseImage(&picture);
}

TEST(Quantize, DitheringChangesThePixels)
{
    Image picture = photo();
    std::string error;
    Image plain;
    Image dithered;
    ASSERT_TRUE(pcxtool::quantizeImage(picture, QuantizeRequest{4, false}, &plain, &error))
        << error;
    ASSERT_TRUE(pcxtool::quantizeImage(picture, QuantizeRequest{4, true}, &dithered, &error))
        << error;
    size_t differing = 0;
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x)
            differing += !(pixelColour(plain, x, y) == pixelColour(dithered, x, y));
    EXPECT_GT(differing, static_cast<size_t>(picture.width) * picture.height / 10);
    pcxtool::releaseImage(&plain);
    pcxtool::releaseImage(&dithered);
    pcxtool::releaseImage(&picture);
}

// A picture of as many colours as the depth holds, or fewer, keeps each
// pixel's colour exactly, in a palette of those colours in order of first
// use, dithered or not.
TEST(Quantize, APictureWithinTheColoursComesBackExactly)
{
    struct Case {
        int32_t depth;
        uint32_t colours;
    };
    constexpr Case CASES[] = {{8, 256}, {8, 3}, {4, 16}, {4, 9}, {1, 2}, {1, 1}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours at depth " + std::to_string(c.depth));
        std::mt19937 random(c.colours);
        std::vector<Rgb> colours;
        for (uint32_t i = 0; i < c.colours; ++i)
            colours.push_back(Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                  static_cast<uint8_t>(i)});
        // Runs of each colour in turn, so that colour i is first met before i + 1.
        Image picture = rgbPicture(61, 37, [&](int32_t x, int32_t y) {
            return colours[(static_cast<uint32_t>(y * 61 + x) / 7) % c.colours];
        });
        for (bool dither : {false, true}) {
            Image reduced;
            std::string error;
            ASSERT_TRUE(pcxtool::quantizeImage(picture, QuantizeRequest{c.depth, dither},
                                               &reduced, &error))
                << error;
            EXPECT_EQ(reduced.bitsPerPixel, c.depth);
            EXPECT_TRUE(reduced.palette == colours);
            EXPECT_EQ(meanDifference(picture, reduced), 0.0);
            pcxtool::releaseImage(&reduced);
        }
        pcxtool::releaseImage(&picture);
    }
}

// An indexed picture is read through its palette: within the colours it
// comes back exactly, its unused entries gone; beyond them it is reduced
// as the 24-bit picture of the same pixels is.
TEST(Quantize, AnIndexedPictureIsReadThroughItsPalette)
{
    Image picture;
    picture.width = 40;
    picture.height = 30;
    picture.indexed = true;
    picture.bitsPerPixel = 8;
    for (int i = 0; i < 256; ++i)
        picture.palette.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                      static_cast<uint8_t>(i * 7)});
    pcxtool::allocateImageRows(&picture);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x)
            picture.rows[picture.stride * static_cast<size_t>(y) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(((x / 4) * 20 + y) % 50 * 5);
    ASSERT_EQ(coloursUsed(picture), 50u);
    std::string error;
    Image same;
    ASSERT_TRUE(pcxtool::quantizeImage(picture, QuantizeRequest{8, true}, &same, &error)) << error;
    EXPECT_EQ(same.palette.size(), 50u);
    EXPECT_EQ(meanDifference(picture, same), 0.0);
    Image fewer;
    ASSERT_TRUE(pcxtool::quantizeImage(picture, QuantizeRequest{4, false}, &fewer, &error))
        << error;
    EXPECT_LE(fewer.palette.size(), 16u);
    EXPECT_LE(coloursUsed(fewer), 16u);
    Image expanded = rgbPicture(picture.width, picture.height,
                                [&](int32_t x, int32_t y) { return pixelColour(picture, x, y); });
    Image fewerFromRgb;
    ASSERT_TRUE(pcxtool::quantizeImage(expanded, QuantizeRequest{4, false}, &fewerFromRgb, &error))
        << error;
    EXPECT_TRUE(fewer.palette == fewerFromRgb.palette);
    EXPECT_TRUE(indices(fewer) == indices(fewerFromRgb));
    pcxtool::releaseImage(&fewerFromRgb);
    pcxtool::releaseImage(&expanded);
    pcxtool::releaseImage(&same);
    pcxtool::releaseImage(&fewer);
    pcxtool::releaseImage(&picture);
}

TEST(Quantize, ADepthOfNoReductionIsRefused)
{
    Image picture = photo();
    for (int32_t depth : {0, 2, 24}) {
        Image reduced;
        std::string error;
        EXPECT_FALSE(pcxtool::quantizeImage(picture, QuantizeRequest{depth, true}, &reduced,
                                            &error));
        EXPECT_EQ(error, "colours are reduced to a depth of 1, 4 or 8 bits, not " +
                             std::to_string(depth));
        pcxtool::releaseImage(&reduced);
    }
    pcxtool::releaseImage(&picture);
}

}  // namespace
