#include "app/core/imaging/preview_picture.h"

#include "app/core/imaging/page_pixels.h"

#include <algorithm>
#include <vector>

namespace app {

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
    // Sums of one row of blocks; a block holds at most 255 * factor² per channel.
    std::vector<std::uint32_t> sums(outWidth * 3);
    unsigned char* out = preview.rgb.data();
    for (int top = 0; top < height; top += factor) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int rows = std::min(factor, height - top);
        for (int y = top; y < top + rows; ++y) {
            const std::uint32_t* in = pixels + static_cast<std::size_t>(y) * width;
            std::uint32_t* sum = sums.data();
            for (int left = 0; left < width; left += factor, sum += 3) {
                const std::uint32_t* block = in + left;
                for (int x = 0, n = std::min(factor, width - left); x < n; ++x) {
                    sum[0] += (block[x] >> 16) & 0xFF;
                    sum[1] += (block[x] >> 8) & 0xFF;
                    sum[2] += block[x] & 0xFF;
                }
            }
        }
        for (std::size_t column = 0; column < outWidth; ++column) {
            const int left = static_cast<int>(column) * factor;
            const auto count = static_cast<std::uint32_t>(rows * std::min(factor, width - left));
            for (int channel = 0; channel < 3; ++channel)
                *out++ =
                    static_cast<unsigned char>((sums[column * 3 + channel] + count / 2) / count);
        }
    }
    return preview;
}

} // namespace app
