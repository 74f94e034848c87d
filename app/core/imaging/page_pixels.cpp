#include "app/core/imaging/page_pixels.h"

#include <stdexcept>

namespace app {

RgbImage pagePixels(const twain::DisplayBitmap& bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0)
        throw std::runtime_error("The scanner delivered an empty page");
    const auto width = static_cast<std::size_t>(bitmap.width);
    const auto height = static_cast<std::size_t>(bitmap.height);
    if (bitmap.pixels.size() / width < height)
        throw std::runtime_error("The scanned page is incomplete");

    RgbImage page;
    page.width = bitmap.width;
    page.height = bitmap.height;
    page.rgb.resize(width * height * 3);
    unsigned char* out = page.rgb.data();
    const std::uint32_t* in = bitmap.pixels.data();
    for (std::size_t i = 0, n = width * height; i < n; ++i) {
        const std::uint32_t px = in[i]; // 0xXXRRGGBB
        *out++ = static_cast<unsigned char>(px >> 16);
        *out++ = static_cast<unsigned char>(px >> 8);
        *out++ = static_cast<unsigned char>(px);
    }
    return page;
}

} // namespace app
