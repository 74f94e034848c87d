// Turning a page a quarter turn.
#pragma once

#include "app/imaging/jpeg.h"

namespace app::review {

// `picture` turned a quarter turn anticlockwise: W x H becomes H x W, the
// source's top row becomes the destination's left column read from bottom to
// top. Pixels are copied unchanged. Throws std::invalid_argument when the
// picture's pixels do not match its size.
app::jpeg::RgbImage RotateQuarterTurn(const app::jpeg::RgbImage& picture);

} // namespace app::review
