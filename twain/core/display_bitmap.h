// The bitmap that the layer hands to the application for one page: a top-down
// 32-bit image in the display's format.
#pragma once

#include <cstdint>
#include <vector>

namespace twain {

// Rows top-down, no padding; each pixel 0xXXRRGGBB (BGRX bytes on little-endian,
// the layout of QImage::Format_RGB32).
struct DisplayBitmap
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
    // What the DIB said of itself: its horizontal resolution (0 when it named
    // none) and whether every colour it can hold is a grey (a palette of greys,
    // 1 to 8 bits per pixel).
    std::int32_t dotsPerInch = 0;
    bool gray = false;
};

// The bitmap handle of this build. Whoever receives one through DoImageAcquired
// owns it and deletes it.
using HBITMAP = DisplayBitmap*;

} // namespace twain
