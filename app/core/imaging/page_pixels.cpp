#include "app/core/imaging/page_pixels.h"

#include <stdexcept>

namespace app {

void checkPagePixels(const twain::DisplayBitmap& bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0)
        throw std::runtime_error("The scanner delivered an empty page");
    if (bitmap.pixels.size() / static_cast<std::size_t>(bitmap.width) <
        static_cast<std::size_t>(bitmap.height))
        throw std::runtime_error("The scanned page is incomplete");
}

RgbImage pagePixels(const twain::DisplayBitmap& bitmap)
{
    checkPagePixels(bitmap);
    return rgbOfRgb32(bitmap.pixels.data(), bitmap.width, bitmap.height);
}

RgbImage rgbOfRgb32(const std::uint32_t* pixels, int width, int height)
{
    RgbImage page;
    page.width = width;
    page.height = height;
    if (width <= 0 || height <= 0)
        return page;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    page.rgb.resize(count * 3);
    unsigned char* out = page.rgb.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t px = pixels[i]; // 0xXXRRGGBB
        *out++ = static_cast<unsigned char>(px >> 16);
        *out++ = static_cast<unsigned char>(px >> 8);
        *out++ = static_cast<unsigned char>(px);
    }
    return page;
}

} // namespace app
