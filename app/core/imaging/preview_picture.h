// The small copy of a scanned page that the preview shows while a scan runs,
// made beside the page file instead of decoding it again.
#pragma once

#include "app/core/imaging/rgb_image.h"

#include <cstdint>
#include <vector>

namespace app {

// The longest side of a preview copy: sharp in a window as large as a
// high-resolution screen, a quarter of the pixels of a 300 dpi page.
inline constexpr int kPreviewSide = 1600;

// Device pixels of the area a picture is shown in; empty when not known.
struct PixelSize
{
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The preview copy of a `width` x `height` page of 32-bit pixels 0xXXRRGGBB
// (rows top-down, no padding), built band by band as the page's rows go by,
// so that it reads them while they are still in the cache: reduced by the
// smallest whole factor that brings both sides to at most `longestSide`, each
// pixel the average of the block it stands for (so thin strokes stay grey
// lines, not moiré). Blocks cut by the right and bottom edges average the
// pixels they hold. A page that fits already is only converted to RGB.
class PreviewBuilder
{
public:
    // Throws std::bad_alloc when there is no room for the copy.
    PreviewBuilder(int width, int height, int longestSide = kPreviewSide);
    // The copy for a picture shown in `area`: reduced by the largest whole
    // factor that keeps it at least as large as the page scaled to fit the
    // area, and at least by the factor kPreviewSide asks for; the window's
    // last scaling step is then a small one. An empty area: as above.
    static PreviewBuilder forArea(int width, int height, PixelSize area);

    // The page's next `count` rows, `rows` pointing at the first of them (rows
    // follow each other without padding). Each row once, in order; rows past
    // the page's height are ignored.
    void addRows(const std::uint32_t* rows, int count);
    // The copy, once every row was added.
    RgbImage take() { return std::move(m_preview); }

private:
    struct Factor
    {
        int value;
    };
    PreviewBuilder(int width, int height, Factor factor);
    void addRow(const std::uint32_t* row);
    void addRowPair(const std::uint32_t* top, const std::uint32_t* bottom);
    void finishBlockRow();
    void finishColumnBlockRow();

    int m_width, m_height, m_factor;
    int m_wholeBlocks, m_edge; // blocks of factor pixels in a row; pixels left
    int m_rowsAdded = 0;
    int m_rowsInBlock = 0;             // of the block row being summed
    std::vector<std::uint32_t> m_sums; // red, green, blue per block of the row
    // Factors from 3: the block row's sums per column and byte of a pixel.
    std::vector<std::uint16_t> m_columnSums;
    std::vector<unsigned char> m_wholeAverage;
    RgbImage m_preview;
    unsigned char* m_out = nullptr;
};

// The whole page's preview copy at once (see PreviewBuilder).
RgbImage previewPicture(const std::uint32_t* pixels, int width, int height,
                        int longestSide = kPreviewSide);

} // namespace app
