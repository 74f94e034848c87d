#include "dsm/image/page_builder.h"

#include "dsm/image/row_turn.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dsm {

namespace {

constexpr std::size_t kMaxLineBytes = std::size_t{1} << 28;
constexpr std::size_t kMaxPageBytes = 0x7FF00000u;

// SANE sends 16-bit samples in the host's byte order; the page keeps the high byte.
inline std::uint8_t high8(const std::uint8_t* src, std::size_t sample)
{
    std::uint16_t value;
    std::memcpy(&value, src + 2 * sample, 2);
    return static_cast<std::uint8_t>(value >> 8);
}

inline std::uint8_t bitAt(const std::uint8_t* src, std::size_t bit)
{
    return (src[bit >> 3] >> (7 - (bit & 7))) & 1;
}

// Sample `i` of a line of one-sample-per-position data, scaled to 8 bits.
inline std::uint8_t sample8(const std::uint8_t* src, std::size_t i, int depth)
{
    switch (depth) {
    case 1:
        return bitAt(src, i) ? 255 : 0;
    case 16:
        return high8(src, i);
    default:
        return src[i];
    }
}

// Backends send frame kinds beyond the enum's values (JPEG, infrared...):
// read the field as the integer it is.
int frameKind(const SANE_Parameters& p)
{
    static_assert(sizeof(SANE_Frame) == sizeof(int));
    int kind;
    std::memcpy(&kind, &p.format, sizeof kind);
    return kind;
}

} // namespace

PageBuilder::Result PageBuilder::beginFrame(const SANE_Parameters& p)
{
    const int format = frameKind(p);
    const bool channelFrame =
        format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
    if (format != SANE_FRAME_GRAY && format != SANE_FRAME_RGB && !channelFrame)
        return Result::Unsupported;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
        return Result::Unsupported;
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0)
        return Result::Unsupported;

    const std::uint64_t samples = format == SANE_FRAME_RGB ? 3 : 1;
    const std::uint64_t pixelBytes =
        (static_cast<std::uint64_t>(p.pixels_per_line) * samples * p.depth + 7) / 8;
    const auto lineBytes = static_cast<std::uint64_t>(p.bytes_per_line);
    if (lineBytes < pixelBytes)
        return Result::Unsupported;
    if (lineBytes > kMaxLineBytes)
        return Result::TooLarge;

    const PixelLayout layout = format == SANE_FRAME_GRAY
                                   ? (p.depth == 1 ? PixelLayout::BlackWhite1 : PixelLayout::Gray8)
                                   : PixelLayout::Bgr24;
    const int channel = format == SANE_FRAME_RED     ? 2
                        : format == SANE_FRAME_GREEN ? 1
                        : format == SANE_FRAME_BLUE  ? 0
                                                     : -1;

    if (m_frames == 0) {
        m_layout = layout;
        m_width = p.pixels_per_line;
        m_stride = PageImage::strideOf(layout, m_width);
        if (m_stride == 0 || m_stride > kMaxPageBytes)
            return Result::TooLarge;
        m_knownHeight = p.lines > 0;
        if (m_knownHeight) {
            // One frame writes every row it keeps whole (storeLine clears the
            // padding, finish cuts the rows that never came); single-colour
            // passes leave the other channels to the later frames.
            m_page = PageImage::create(layout, m_width, p.lines, m_dpi,
                                       channelFrame ? PageImage::Fill::Zeroed
                                                    : PageImage::Fill::ByCaller);
            if (!m_page.valid())
                return Result::TooLarge;
            m_expected = lineBytes * static_cast<std::uint64_t>(p.lines) * (channelFrame ? 3 : 1);
        }
    } else if (!(channelFrame && m_channel >= 0 && p.pixels_per_line == m_width)) {
        // Only single-colour passes of one width make up a page of several frames.
        return Result::Unsupported;
    }

    ++m_frames;
    m_format = format;
    m_depth = p.depth;
    m_channel = channel;
    m_lineBytes = static_cast<std::size_t>(lineBytes);
    m_pixelBytes = static_cast<std::size_t>(pixelBytes);
    m_frameRow = 0;
    m_lineFill = 0;
    try {
        m_line.assign(m_lineBytes, 0);
    } catch (const std::bad_alloc&) {
        return Result::TooLarge;
    }
    return Result::Ok;
}

PageBuilder::Result PageBuilder::append(const std::uint8_t* data, std::size_t size)
{
    m_received += size;
    if (m_frames == 0 || m_lineBytes == 0)
        return Result::Unsupported;
    while (size > 0 && !m_overflow) {
        if (m_lineFill == 0 && size >= m_lineBytes) {
            // A whole line in the caller's bytes: no copy into the line buffer.
            storeLine(data);
            data += m_lineBytes;
            size -= m_lineBytes;
            continue;
        }
        const std::size_t take = std::min(size, m_lineBytes - m_lineFill);
        std::memcpy(m_line.data() + m_lineFill, data, take);
        m_lineFill += take;
        data += take;
        size -= take;
        if (m_lineFill == m_lineBytes) {
            storeLine(m_line.data());
            m_lineFill = 0;
        }
    }
    return m_overflow ? Result::TooLarge : Result::Ok;
}

void PageBuilder::endFrame()
{
    m_lineFill = 0;
}

std::uint8_t* PageBuilder::rowFor(std::int32_t top)
{
    if (m_knownHeight)
        return top < m_page.height() ? m_page.row(top) : nullptr;
    const std::size_t need = (static_cast<std::size_t>(top) + 1) * m_stride;
    if (need > kMaxPageBytes) {
        m_overflow = true;
        return nullptr;
    }
    if (m_rows.size() < need) {
        try {
            m_rows.resize(need, 0);
        } catch (const std::bad_alloc&) {
            m_overflow = true;
            return nullptr;
        }
    }
    return m_rows.data() + static_cast<std::size_t>(top) * m_stride;
}

void PageBuilder::storeLine(const std::uint8_t* src)
{
    std::uint8_t* dst = rowFor(m_frameRow);
    if (!dst)
        return; // beyond the declared height: dropped
    const auto width = static_cast<std::size_t>(m_width);
    const int depth = m_depth;

    if (m_channel >= 0) {
        for (std::size_t i = 0; i < width; ++i)
            dst[3 * i + m_channel] = sample8(src, i, depth);
    } else if (m_format == SANE_FRAME_RGB && depth == 8) {
        turnRedBlue(dst, src, width);
    } else if (m_format == SANE_FRAME_RGB) {
        for (std::size_t i = 0; i < width; ++i) {
            dst[3 * i + 2] = sample8(src, 3 * i, depth);
            dst[3 * i + 1] = sample8(src, 3 * i + 1, depth);
            dst[3 * i] = sample8(src, 3 * i + 2, depth);
        }
    } else if (depth == 1 || depth == 8) {
        std::memcpy(dst, src, m_pixelBytes); // the page keeps SANE's bit order and meaning
    } else {
        for (std::size_t i = 0; i < width; ++i)
            dst[i] = high8(src, i);
    }
    if (m_knownHeight && m_channel < 0)
        m_page.clearRowPadding(m_frameRow);
    ++m_frameRow;
    m_rowCount = std::max(m_rowCount, m_frameRow);
}

PageImage PageBuilder::finish()
{
    if (m_rowCount <= 0)
        return {};
    if (m_knownHeight) {
        m_page.cutHeight(m_rowCount);
        return std::move(m_page);
    }
    PageImage page = PageImage::create(m_layout, m_width, m_rowCount, m_dpi);
    if (!page.valid())
        return page;
    for (std::int32_t r = 0; r < m_rowCount; ++r)
        std::memcpy(page.row(r), m_rows.data() + static_cast<std::size_t>(r) * m_stride, m_stride);
    std::vector<std::uint8_t>().swap(m_rows);
    return page;
}

} // namespace dsm
