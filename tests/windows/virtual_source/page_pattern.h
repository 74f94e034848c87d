// The pages the virtual data source generates, shared with the tests that
// check what arrived: every sample is a function of page, column, row and
// channel, so a test knows each pixel of each page without a reference file.
#pragma once

#include <cstdint>

namespace virtual_source {

enum class PixelKind { Rgb, Gray, BlackWhite };

struct PageShape
{
    std::int32_t width = 101; // odd: DIB rows carry padding
    std::int32_t height = 67;
    PixelKind kind = PixelKind::Rgb;
};

struct Rgb
{
    std::uint8_t r, g, b;
};

// The colour of pixel (x, y) of page `page` (0-based, in scan order). Gray
// pages have r == g == b; black-and-white pages are 0 or 255.
constexpr Rgb pixelOf(PixelKind kind, int page, std::int32_t x, std::int32_t y)
{
    switch (kind) {
    case PixelKind::Rgb:
        return {std::uint8_t(x * 7 + page * 50), std::uint8_t(y * 5 + page * 30),
                std::uint8_t(x + y + page * 90)};
    case PixelKind::Gray: {
        const auto v = std::uint8_t(x + y * 3 + page * 40);
        return {v, v, v};
    }
    case PixelKind::BlackWhite: {
        const std::uint8_t v = ((x / 8 + y / 8 + page) & 1) ? 255 : 0;
        return {v, v, v};
    }
    }
    return {0, 0, 0};
}

} // namespace virtual_source
