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

    // Rows [first, first + count) of the page, `pixels` pointing at its first
    // row. Each row once, in order.
    void addRows(const std::uint32_t* pixels, int first, int count);
    // The copy, once every row was added.
    RgbImage take() { return std::move(m_preview); }

private:
    void addRow(const std::uint32_t* row);
    void addRowPair(const std::uint32_t* top, const std::uint32_t* bottom);
    void finishBlockRow();

    int m_width, m_height, m_factor;
    int m_wholeBlocks, m_edge; // blocks of factor pixels in a row; pixels left
    int m_rowsAdded = 0;
    int m_rowsInBlock = 0;             // of the block row being summed
    std::vector<std::uint32_t> m_sums; // red, green, blue per block of the row
    std::vector<unsigned char> m_wholeAverage;
    RgbImage m_preview;
    unsigned char* m_out = nullptr;
};

// The whole page's preview copy at once (see PreviewBuilder).
RgbImage previewPicture(const std::uint32_t* pixels, int width, int height,
                        int longestSide = kPreviewSide);

} // namespace app
