// The small copy of a scanned page that the preview shows during a scan.
#include "app/core/imaging/preview_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A pixel whose channels all follow `v` (red v, green 255 - v, blue v / 2),
// with the unused byte set, as scanned pages may have it.
std::uint32_t pixel(int v)
{
    return 0xAB000000u | std::uint32_t(v) << 16 | std::uint32_t(255 - v) << 8 |
           std::uint32_t(v / 2);
}

std::vector<unsigned char> rgbOf(std::initializer_list<int> values)
{
    std::vector<unsigned char> rgb;
    for (int v : values)
        rgb.insert(rgb.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(255 - v),
                               static_cast<unsigned char>(v / 2)});
    return rgb;
}

struct PreviewCase
{
    const char* name;
    int width, height, longestSide;
    std::vector<int> values; // row by row
    int previewWidth, previewHeight;
    std::vector<unsigned char> rgb;
};

TEST(PreviewPicture, EachPixelIsTheRoundedAverageOfItsBlock)
{
    const PreviewCase cases[] = {
        {"a page that fits is only converted",
         3,
         2,
         3,
         {0, 10, 20, 30, 40, 50},
         3,
         2,
         rgbOf({0, 10, 20, 30, 40, 50})},
        {"halved both ways",
         4,
         2,
         2,
         {0, 10, 20, 30, 100, 101, 102, 104},
         2,
         1,
         // red (0+10+100+101)/4 = 52.75, green from 255 - v, blue from v / 2
         {53, 202, 26, 64, 191, 32}},
        {"the right edge block holds fewer pixels",
         5,
         1,
         2,
         {0, 10, 20, 200, 101},
         2,
         1,
         {10, 245, 5, 151, 105, 75}},
        {"the bottom edge block holds fewer pixels",
         1,
         7,
         3,
         {1, 2, 3, 4, 5, 6, 250},
         1,
         3,
         {2, 253, 1, 5, 250, 2, 250, 5, 125}},
        {"blocks of hundreds of bright pixels keep their channels apart", 600, 1, 2,
         std::vector<int>(600, 255), 2, 1, rgbOf({255, 255})},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pixels;
        for (int v : c.values)
            pixels.push_back(pixel(v));
        const app::RgbImage preview =
            app::previewPicture(pixels.data(), c.width, c.height, c.longestSide);
        EXPECT_EQ(preview.width, c.previewWidth);
        EXPECT_EQ(preview.height, c.previewHeight);
        EXPECT_EQ(preview.rgb, c.rgb);
    }
}

// However the rows come, in bands of any height, the copy is the same.
TEST(PreviewPicture, RowsAddedBandByBandGiveTheWholePagesCopy)
{
    const int width = 101, height = 67;
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = pixel(int(i * 7919 % 256));
    for (int longestSide : {200, 50, 20}) {
        const app::RgbImage whole = app::previewPicture(pixels.data(), width, height, longestSide);
        for (int band : {1, 2, 3, 16, 66}) {
            SCOPED_TRACE(std::to_string(longestSide) + " / " + std::to_string(band));
            app::PreviewBuilder builder(width, height, longestSide);
            // Each band from a buffer of its own, as a page drawn band by band.
            for (int first = 0; first < height; first += band) {
                const auto from = pixels.begin() + std::ptrdiff_t(first) * width;
                const std::vector<std::uint32_t> rows(
                    from, from + std::ptrdiff_t(std::min(band, height - first)) * width);
                builder.addRows(rows.data(), std::min(band, height - first));
            }
            const app::RgbImage banded = builder.take();
            EXPECT_EQ(banded.width, whole.width);
            EXPECT_EQ(banded.height, whole.height);
            EXPECT_EQ(banded.rgb, whole.rgb);
        }
    }
}

// Each block averaged on its own, the slow way, to hold the copy against.
std::vector<unsigned char> blockAverages(const std::vector<std::uint32_t>& pixels, int width,
                                         int height, int factor)
{
    std::vector<unsigned char> rgb;
    for (int top = 0; top < height; top += factor)
        for (int left = 0; left < width; left += factor) {
            unsigned sums[3] = {0, 0, 0}, count = 0;
            for (int y = top; y < std::min(height, top + factor); ++y)
                for (int x = left; x < std::min(width, left + factor); ++x, ++count)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += pixels[std::size_t(y) * width + x] >> (16 - 8 * c) & 0xFF;
            for (unsigned sum : sums)
                rgb.push_back(static_cast<unsigned char>((sum + count / 2) / count));
        }
    return rgb;
}

// Halving (a 300 dpi page), the other factors (a window's picture, with and
// without the table of averages), odd sides and bands that split the blocks'
// rows: each block's rounded average. Each factor is the smallest that brings
// 101 columns to its longest side (17, past the table's 16: 20 would be taken
// as 17 too).
TEST(PreviewPicture, EveryFactorGivesTheAverageOfEachBlockForAnyBands)
{
    const int width = 101, height = 67;
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    std::uint32_t state = 12345;
    for (auto& p : pixels)
        p = state = state * 1664525u + 1013904223u; // every byte, the unused one too
    for (const int factor : {2, 3, 4, 6, 17}) {
        const std::vector<unsigned char> expected = blockAverages(pixels, width, height, factor);
        for (int band : {1, 2, 3, 16, 67}) {
            SCOPED_TRACE(std::to_string(factor) + " / " + std::to_string(band));
            app::PreviewBuilder builder(width, height, (width + factor - 1) / factor);
            for (int first = 0; first < height; first += band)
                builder.addRows(pixels.data() + std::size_t(first) * width,
                                std::min(band, height - first));
            const app::RgbImage preview = builder.take();
            ASSERT_EQ(preview.width, (width + factor - 1) / factor);
            ASSERT_EQ(preview.height, (height + factor - 1) / factor);
            EXPECT_EQ(preview.rgb, expected);
        }
    }
}

// 300 dpi pages: 200 x 200 mm halves, A4 needs a third.
TEST(PreviewPicture, AFullPageComesDownToTheLongestSide)
{
    const struct
    {
        int width, height, previewWidth, previewHeight;
    } pages[] = {{2362, 2362, 1181, 1181}, {2480, 3508, 827, 1170}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.height);
        const std::vector<std::uint32_t> pixels(std::size_t(page.width) * page.height, pixel(77));
        const app::RgbImage preview = app::previewPicture(pixels.data(), page.width, page.height);
        EXPECT_EQ(preview.width, page.previewWidth);
        EXPECT_EQ(preview.height, page.previewHeight);
        ASSERT_EQ(preview.rgb.size(), std::size_t(page.previewWidth) * page.previewHeight * 3);
        EXPECT_EQ(std::vector<unsigned char>(preview.rgb.end() - 3, preview.rgb.end()),
                  rgbOf({77}));
    }
}

} // namespace

// A copy made for the window's picture area is reduced by the largest whole
// factor that keeps it at least as large as the page drawn in that area, and
// never less than the largest copy asks; without an area, as large as that.
TEST(PreviewPicture, ACopyForAnAreaIsJustLargerThanThePageDrawnThere)
{
    struct Case
    {
        const char* what;
        int width, height;
        app::PixelSize area;
        int copyWidth, copyHeight;
    };
    const Case cases[] = {
        {"300 dpi square in the window", 2362, 2362, {511, 375}, 394, 394},
        {"A4 at 300 dpi in the window", 2480, 3508, {511, 375}, 276, 390},
        {"no area known", 2362, 2362, {}, 1181, 1181},
        {"an area of nothing", 2362, 2362, {0, 375}, 1181, 1181},
        {"an area larger than the largest copy", 2362, 2362, {4000, 4000}, 1181, 1181},
        {"a page smaller than the area", 300, 200, {511, 375}, 300, 200},
        {"a strip", 4000, 100, {500, 500}, 500, 13},
        {"exactly twice the area", 1000, 800, {500, 400}, 500, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> pixels(std::size_t(c.width) * c.height, pixel(200));
        auto builder = app::PreviewBuilder::forArea(c.width, c.height, c.area);
        builder.addRows(pixels.data(), c.height);
        const app::RgbImage copy = builder.take();
        EXPECT_EQ(copy.width, c.copyWidth);
        EXPECT_EQ(copy.height, c.copyHeight);
        EXPECT_EQ(copy.rgb.size(), std::size_t(c.copyWidth) * c.copyHeight * 3);
    }
}
