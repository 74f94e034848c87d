// A page's pixels as the core handles them: what the JPEG codec reads and
// writes and what the preview shows.
#pragma once

#include <vector>

namespace app {

// 24-bit RGB, top-down, rows packed (width * 3 bytes each).
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // As a decoded file said: one component (a grey page, expanded here), and
    // its density in dots per inch (0 when it names none).
    bool gray = false;
    int dotsPerInch = 0;
};

} // namespace app
