#include "app/core/imaging/rotation.h"

#include <stdexcept>

namespace app {

RgbImage RotateQuarterTurn(const RgbImage& picture)
{
    const auto w = static_cast<std::size_t>(picture.width > 0 ? picture.width : 0);
    const auto h = static_cast<std::size_t>(picture.height > 0 ? picture.height : 0);
    if (picture.width < 0 || picture.height < 0 || picture.rgb.size() != w * h * 3)
        throw std::invalid_argument("The page's pixels do not match its size");

    RgbImage turned;
    turned.width = picture.height;
    turned.height = picture.width;
    turned.rgb.resize(picture.rgb.size());
    turned.gray = picture.gray;
    turned.dotsPerInch = picture.dotsPerInch;
    // Source (x, y) lands at destination column y, row W-1-x; the destination
    // is H pixels wide.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned char* from = &picture.rgb[(y * w + x) * 3];
            unsigned char* to = &turned.rgb[((w - 1 - x) * h + y) * 3];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    return turned;
}

} // namespace app
