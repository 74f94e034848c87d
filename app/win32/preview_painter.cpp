/*
 * Turns an RGB page into a 24-bit DIB and paints it centred in an area, as large as fits without
 * distortion. setPicture() converts the page once; paint() then gets the picture's rectangle from
 * fitInto() and either draws a copy averaged by reduced() or has GDI stretch the page itself. The
 * averaged copy stays in m_scaled, so repaints at the same size skip the averaging.
 */
#include "app/win32/preview_painter.h"

#include <algorithm>
#include <cstdint>

namespace app::win32 {

namespace {

int stride(int width)
{
    // Rounds a row up to a multiple of 4 bytes, as GDI expects: 5 pixels take 15 bytes, padded to
    // 16.
    return (width * 3 + 3) & ~3;
}

// The source range [first, last) that each of `to` cells covers out of `from`.
std::vector<std::pair<int, int>> spans(int from, int to)
{
    std::vector<std::pair<int, int>> out(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        // Each cell starts where the one before it ends when reducing: 10 into 4 gives [0,2),
        // [2,5), [5,7), [7,10). The max() below keeps at least one source pixel per cell, so
        // reduced() never divides by zero.
        const int first = int(std::int64_t(i) * from / to);
        const int last = int(std::int64_t(i + 1) * from / to);
        out[std::size_t(i)] = {first, std::max(last, first + 1)};
    }
    return out;
}

} // namespace

BITMAPINFO DibPixels::header() const
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

DibPixels toDib(const RgbImage& page)
{
    DibPixels dib{page.width, page.height, {}};
    const int rowBytes = stride(page.width);
    // Zero filled because the loop writes only the pixels, not the padding behind them.
    dib.bgr.assign(std::size_t(rowBytes) * std::size_t(page.height), 0);
    for (int y = 0; y < page.height; ++y) {
        const unsigned char* in = page.rgb.data() + std::size_t(y) * std::size_t(page.width) * 3;
        unsigned char* out = dib.bgr.data() + std::size_t(y) * std::size_t(rowBytes);
        for (int x = 0; x < page.width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return dib;
}

DibPixels reduced(const DibPixels& page, int width, int height)
{
    DibPixels out{width, height, {}};
    const int inStride = stride(page.width), outStride = stride(width);
    out.bgr.assign(std::size_t(outStride) * std::size_t(height), 0);
    const auto columns = spans(page.width, width), rows = spans(page.height, height);
    std::vector<std::uint32_t> sums(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const auto [top, bottom] = rows[std::size_t(y)];
        for (int sy = top; sy < bottom; ++sy) {
            const unsigned char* row = page.bgr.data() + std::size_t(sy) * std::size_t(inStride);
            for (int x = 0; x < width; ++x) {
                const auto [left, right] = columns[std::size_t(x)];
                std::uint32_t* sum = &sums[std::size_t(x) * 3];
                for (int sx = left; sx < right; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += row[sx * 3 + c];
            }
        }
        unsigned char* outRow = out.bgr.data() + std::size_t(y) * std::size_t(outStride);
        for (int x = 0; x < width; ++x) {
            const auto [left, right] = columns[std::size_t(x)];
            // Adding n / 2 rounds to the nearest value: four pixels summing to 10 give (10 + 2) /
            // 4 = 3.
            const std::uint32_t n = std::uint32_t((right - left) * (bottom - top));
            for (int c = 0; c < 3; ++c)
                outRow[x * 3 + c] =
                    static_cast<unsigned char>((sums[std::size_t(x) * 3 + c] + n / 2) / n);
        }
    }
    return out;
}

RECT fitInto(const RECT& area, int width, int height)
{
    const int areaW = area.right - area.left, areaH = area.bottom - area.top;
    if (width <= 0 || height <= 0 || areaW <= 0 || areaH <= 0)
        return RECT{};
    // The side that fits first decides the scale.
    int w = areaW, h = int((std::int64_t(height) * areaW + width / 2) / width);
    // Too tall at full width, so the height decides: a 100 x 100 picture in a 200 x 100 area first
    // gets 200 x 200, then 100 x 100, with 50 pixels free on either side.
    if (h > areaH) {
        h = areaH;
        w = int((std::int64_t(width) * areaH + height / 2) / height);
    }
    // A very thin picture can round to zero: 1000 x 1 in a 100 x 100 area gives a height of 0,
    // raised to 1 here.
    w = std::max(w, 1);
    h = std::max(h, 1);
    const int left = area.left + (areaW - w) / 2, top = area.top + (areaH - h) / 2;
    return RECT{left, top, left + w, top + h};
}

void PreviewPainter::setPicture(const RgbImage& page)
{
    m_page = toDib(page);
    // The copy is checked by size alone in paint(), so one left from the previous page would be
    // drawn again for a new page of equal size.
    m_scaled = {};
}

void PreviewPainter::clear()
{
    m_page = {};
    m_scaled = {};
    m_drawn = {};
}

void PreviewPainter::paint(HDC dc, const RECT& area, COLORREF background)
{
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    m_drawn = empty() ? RECT{} : fitInto(area, m_page.width, m_page.height);
    const int w = m_drawn.right - m_drawn.left, h = m_drawn.bottom - m_drawn.top;
    if (w <= 0 || h <= 0)
        return;
    // reduced() needs both sides no larger than the page's; an equal size also comes here and is
    // copied pixel for pixel.
    if (w <= m_page.width && h <= m_page.height) {
        if (m_scaled.width != w || m_scaled.height != h)
            m_scaled = reduced(m_page, w, h);
        const BITMAPINFO info = m_scaled.header();
        SetDIBitsToDevice(dc, m_drawn.left, m_drawn.top, DWORD(w), DWORD(h), 0, 0, 0, UINT(h),
                          m_scaled.bgr.data(), &info, DIB_RGB_COLORS);
        return;
    }
    // Enlarged: the system's smooth stretch.
    m_scaled = {};
    const BITMAPINFO info = m_page.header();
    SetStretchBltMode(dc, HALFTONE);
    // Windows asks for the brush origin to be set again after HALFTONE is chosen, or brushes may
    // be misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, m_drawn.left, m_drawn.top, w, h, 0, 0, m_page.width, m_page.height,
                  m_page.bgr.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

} // namespace app::win32
