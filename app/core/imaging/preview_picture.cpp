#include "app/core/imaging/preview_picture.h"

#include "app/core/imaging/page_pixels.h"

#include <algorithm>
#include <vector>

namespace app {

namespace {

// The rounded average of `count` values summing to `sum`.
unsigned char averageOf(std::uint32_t sum, std::uint32_t count)
{
    return static_cast<unsigned char>((sum + count / 2) / count);
}

// Adds each run of `factor` pixels (0xXXRRGGBB) of one row to the red, green
// and blue sums of its block, `blocks` runs. Red and blue are summed side by
// side in one word, 256 pixels at a time, so blue never carries into red.
template <int Factor>
void addRuns(const std::uint32_t* in, int blocks, int factor, std::uint32_t* sum)
{
    const int n = Factor > 0 ? Factor : factor;
    for (int block = 0; block < blocks; ++block, in += n, sum += 3) {
        for (int first = 0; first < n; first += 256) {
            std::uint32_t redBlue = 0, green = 0;
            for (int x = first, end = std::min(n, first + 256); x < end; ++x) {
                redBlue += in[x] & 0x00FF00FFu;
                green += in[x] & 0x0000FF00u;
            }
            sum[0] += redBlue >> 16;
            sum[1] += green >> 8;
            sum[2] += redBlue & 0xFFFFu;
        }
    }
}

} // namespace

RgbImage previewPicture(const std::uint32_t* pixels, int width, int height, int longestSide)
{
    const int longest = std::max(width, height);
    if (longest <= longestSide || longestSide <= 0)
        return rgbOfRgb32(pixels, width, height);
    const int factor = (longest + longestSide - 1) / longestSide;

    RgbImage preview;
    preview.width = (width + factor - 1) / factor;
    preview.height = (height + factor - 1) / factor;
    const auto outWidth = static_cast<std::size_t>(preview.width);
    preview.rgb.resize(outWidth * static_cast<std::size_t>(preview.height) * 3);

    // A division per value costs more than the sums: the averages of whole
    // blocks come from a table (a block sums to at most 255 * factor²).
    const auto whole = static_cast<std::uint32_t>(factor * factor);
    std::vector<unsigned char> wholeAverage;
    if (factor <= 16) {
        wholeAverage.resize(255 * whole + 1);
        for (std::uint32_t sum = 0; sum < wholeAverage.size(); ++sum)
            wholeAverage[sum] = averageOf(sum, whole);
    }

    const int wholeBlocks = width / factor;
    const int edge = width % factor; // the pixels of the right edge's block
    // Sums of one row of blocks, red, green, blue per block.
    std::vector<std::uint32_t> sums(outWidth * 3);
    unsigned char* out = preview.rgb.data();
    for (int top = 0; top < height; top += factor) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int rows = std::min(factor, height - top);
        for (int y = top; y < top + rows; ++y) {
            const std::uint32_t* in = pixels + static_cast<std::size_t>(y) * width;
            // The usual factors with their loops unrolled.
            if (factor == 2)
                addRuns<2>(in, wholeBlocks, factor, sums.data());
            else if (factor == 3)
                addRuns<3>(in, wholeBlocks, factor, sums.data());
            else
                addRuns<0>(in, wholeBlocks, factor, sums.data());
            if (edge > 0)
                addRuns<0>(in + wholeBlocks * factor, 1, edge, &sums[outWidth * 3 - 3]);
        }
        for (std::size_t column = 0; column < outWidth; ++column) {
            const int left = static_cast<int>(column) * factor;
            const auto count = static_cast<std::uint32_t>(rows * std::min(factor, width - left));
            const std::uint32_t* sum = &sums[column * 3];
            if (count == whole && !wholeAverage.empty()) {
                *out++ = wholeAverage[sum[0]];
                *out++ = wholeAverage[sum[1]];
                *out++ = wholeAverage[sum[2]];
            } else {
                *out++ = averageOf(sum[0], count);
                *out++ = averageOf(sum[1], count);
                *out++ = averageOf(sum[2], count);
            }
        }
    }
    return preview;
}

} // namespace app
