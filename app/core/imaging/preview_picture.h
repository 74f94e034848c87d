// The small copy of a scanned page that the preview shows while a scan runs,
// made beside the page file instead of decoding it again.
#pragma once

#include "app/core/imaging/rgb_image.h"

#include <cstdint>

namespace app {

// The longest side of a preview copy: sharp in a window as large as a
// high-resolution screen, a quarter of the pixels of a 300 dpi page.
inline constexpr int kPreviewSide = 1600;

// `width` x `height` pixels 0xXXRRGGBB (rows top-down, no padding) reduced by
// the smallest whole factor that brings both sides to at most `longestSide`,
// each pixel the average of the block it stands for (so thin strokes stay
// grey lines, not moiré). Blocks cut by the right and bottom edges average the
// pixels they hold. A page that fits already is only converted to RGB.
RgbImage previewPicture(const std::uint32_t* pixels, int width, int height,
                        int longestSide = kPreviewSide);

} // namespace app
