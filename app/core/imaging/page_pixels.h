// A scanned page as the TWAIN layer delivers it, turned into the core's pixels.
#pragma once

#include "app/core/imaging/rgb_image.h"
#include "twain/core/display_bitmap.h"

#include <cstdint>

namespace app {

// Throws std::runtime_error for an empty bitmap or one whose pixels do not
// cover its size.
void checkPagePixels(const twain::DisplayBitmap& bitmap);

// The display bitmap's pixels as 24-bit RGB (the unused fourth byte dropped).
// Throws as checkPagePixels.
RgbImage pagePixels(const twain::DisplayBitmap& bitmap);

// `width` x `height` pixels 0xXXRRGGBB (rows top-down, no padding) as RGB.
RgbImage rgbOfRgb32(const std::uint32_t* pixels, int width, int height);

} // namespace app
