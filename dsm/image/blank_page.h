// Whether a scanned page is blank enough to be left out of a feeder scan.
//
// The rule: inside a margin of 5 mm on every side (feeder edges and shadows),
// a pixel is ink when it is darker than 70 % of white (luminance below 180 of
// 255); a page is blank when its ink covers less than 2 square millimetres.
// One short handwritten or printed word is well above that (a character of
// 10 pt text holds 2 to 3 mm² of ink); dust and scanner noise stay below it,
// and tinted or recycled paper is lighter than the ink level. A page grey all
// over is darker than the ink level everywhere: it is printed, not blank.
#pragma once

#include "dsm/image/page_image.h"

namespace dsm {

struct BlankPageRule
{
    double marginMillimetres = 5;
    int inkLuminance = 180;             // below this, a pixel is ink
    double maxInkSquareMillimetres = 2; // less ink than this: blank
    double assumedDotsPerInch = 300;    // for pages that do not say
};

bool isBlankPage(const PageImage& page, const BlankPageRule& rule = {});

} // namespace dsm
