// The preview picture (ImageHolder): the page scaled to fit the control,
// enlarged or reduced, keeping its aspect ratio, and centred on the preview
// area's colour. A reduced copy averages the block of pixels each of its
// pixels stands for, so thin strokes stay grey lines instead of breaking into
// moiré; it is made once per page and size and kept until either changes.
#pragma once

#include "app/core/imaging/rgb_image.h"

#include <windows.h>

#include <vector>

namespace app::win32 {

// A top-down 24-bit DIB: its pixels and header.
struct DibPixels
{
    int width = 0, height = 0;
    std::vector<unsigned char> bgr; // rows padded to 4 bytes
    BITMAPINFO header() const;
};

// The page as a DIB: blue first, rows padded.
DibPixels toDib(const RgbImage& page);

// `page` reduced to `width` x `height` (each no larger than the page's), each
// pixel the average of the pixels it covers.
DibPixels reduced(const DibPixels& page, int width, int height);

// Where a `width` x `height` picture lies in `area`: scaled to fit, centred.
RECT fitInto(const RECT& area, int width, int height);

class PreviewPainter
{
public:
    void setPicture(const RgbImage& page);
    void clear();
    bool empty() const { return m_page.width == 0; }

    // Paints the control's whole `area`: background, then the picture.
    void paint(HDC dc, const RECT& area, COLORREF background);

    // Where the picture was drawn by the last paint (empty without one).
    RECT pictureRect() const { return m_drawn; }

private:
    DibPixels m_page;
    DibPixels m_scaled; // of the last paint, when reduced
    RECT m_drawn{};
};

} // namespace app::win32
