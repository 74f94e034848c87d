// A scanned page as the TWAIN layer delivers it, turned into the core's pixels.
#pragma once

#include "app/core/imaging/rgb_image.h"
#include "twain/core/display_bitmap.h"

namespace app {

// The display bitmap's pixels as 24-bit RGB (the unused fourth byte dropped).
// Throws std::runtime_error for an empty bitmap or one whose pixels do not
// cover its size.
RgbImage pagePixels(const twain::DisplayBitmap& bitmap);

} // namespace app
