// Turns the frames SANE delivers (gray or RGB, 1/8/16 bits, one frame or
// three single-colour passes, known or unknown height, padded lines, any
// chunking of the bytes) into one PageImage. Whatever the parameters claim,
// nothing is written outside the page or read outside the given bytes.
#pragma once

#include "dsm/image/page_image.h"

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsm {

class PageBuilder
{
public:
    enum class Result {
        Ok,
        Unsupported, // a frame kind or depth we cannot show, or parameters that contradict
                     // themselves
        TooLarge,    // more than a bitmap can hold, or memory is short
    };

    explicit PageBuilder(double dotsPerInch) : m_dpi(dotsPerInch) {}

    // Starts the next frame of the page.
    Result beginFrame(const SANE_Parameters& parameters);
    // Bytes of the current frame, in any chunking. Bytes beyond the declared
    // height are dropped; TooLarge when an unknown-height page outgrows a bitmap.
    Result append(const std::uint8_t* data, std::size_t size);
    // Ends the current frame; a partial last line is dropped.
    void endFrame();

    // The page; an invalid one when no whole line arrived.
    PageImage finish();

    // Bytes the device announced for the current page, 0 when unknown.
    std::uint64_t expectedBytes() const { return m_expected; }
    std::uint64_t receivedBytes() const { return m_received; }

private:
    void storeLine(const std::uint8_t* src); // one whole SANE line
    std::uint8_t* rowFor(std::int32_t top);

    double m_dpi;
    int m_frames = 0;
    int m_format = SANE_FRAME_GRAY;
    int m_depth = 8;
    PixelLayout m_layout = PixelLayout::Gray8;
    int m_channel = -1; // byte within a BGR pixel for single-colour frames
    std::int32_t m_width = 0;
    std::size_t m_stride = 0;
    std::size_t m_lineBytes = 0;  // SANE bytes per line, padding included
    std::size_t m_pixelBytes = 0; // bytes of a line that hold pixels

    bool m_knownHeight = false;
    PageImage m_page;                 // known height: rows go straight into the bitmap
    std::vector<std::uint8_t> m_rows; // unknown height: top-down rows of m_stride bytes
    std::int32_t m_rowCount = 0;      // rows of the page so far (the largest over the frames)
    std::int32_t m_frameRow = 0;      // next row of the current frame

    std::vector<std::uint8_t> m_line;
    std::size_t m_lineFill = 0;

    std::uint64_t m_expected = 0;
    std::uint64_t m_received = 0;
    bool m_overflow = false;
};

} // namespace dsm
