// Turning a page a quarter turn.
#pragma once

#include "app/core/imaging/rgb_image.h"

namespace app {

// `picture` turned a quarter turn anticlockwise: W x H becomes H x W, the
// source's top row becomes the destination's left column read from bottom to
// top. Pixels are copied unchanged. Throws std::invalid_argument when the
// picture's pixels do not match its size.
RgbImage RotateQuarterTurn(const RgbImage& picture);

} // namespace app
