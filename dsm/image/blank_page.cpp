#include "dsm/image/blank_page.h"

#include <cmath>
#include <cstdint>

namespace dsm {

bool isBlankPage(const PageImage& page, const BlankPageRule& rule)
{
    if (!page.valid())
        return true;
    const double dpi = page.dotsPerInch() > 0 ? page.dotsPerInch() : rule.assumedDotsPerInch;
    const double pixelsPerMm = dpi / 25.4;
    // A page too small for the margins is looked at whole: never left out
    // for being small.
    auto margin = static_cast<std::int32_t>(rule.marginMillimetres * pixelsPerMm);
    if (2 * margin >= page.width() || 2 * margin >= page.height())
        margin = 0;
    const std::int32_t left = margin, right = page.width() - margin;
    const std::int32_t top = margin, bottom = page.height() - margin;
    // Ink pixels allowed before the page counts as written on.
    const double limit = rule.maxInkSquareMillimetres * pixelsPerMm * pixelsPerMm;
    const int level = rule.inkLuminance;

    double ink = 0;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint8_t* row = page.row(y);
        std::int64_t rowInk = 0;
        switch (page.layout()) {
        case PixelLayout::BlackWhite1:
            for (std::int32_t x = left; x < right; ++x)
                rowInk += (row[x >> 3] >> (7 - (x & 7))) & 1; // 1 is black
            break;
        case PixelLayout::Gray8:
            for (std::int32_t x = left; x < right; ++x)
                rowInk += row[x] < level;
            break;
        case PixelLayout::Bgr24:
            for (std::int32_t x = left; x < right; ++x) {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                const int luminance = (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
                rowInk += luminance < level;
            }
            break;
        }
        ink += static_cast<double>(rowInk);
        if (ink >= limit)
            return false;
    }
    return true;
}

} // namespace dsm
