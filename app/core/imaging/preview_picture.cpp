#include "app/core/imaging/preview_picture.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace app {

namespace {

// The rounded average of `count` values summing to `sum`.
unsigned char averageOf(std::uint32_t sum, std::uint32_t count)
{
    return static_cast<unsigned char>((sum + count / 2) / count);
}

// Adds each run of `factor` pixels (0xXXRRGGBB) of one row to the red, green
// and blue sums of its block, `blocks` runs. Red and blue are summed side by
// side in one word, 256 pixels at a time, so blue never carries into red.
template <int Factor>
void addRuns(const std::uint32_t* in, int blocks, int factor, std::uint32_t* sum)
{
    const int n = Factor > 0 ? Factor : factor;
    for (int block = 0; block < blocks; ++block, in += n, sum += 3) {
        for (int first = 0; first < n; first += 256) {
            std::uint32_t redBlue = 0, green = 0;
            for (int x = first, end = std::min(n, first + 256); x < end; ++x) {
                redBlue += in[x] & 0x00FF00FFu;
                green += in[x] & 0x0000FF00u;
            }
            sum[0] += redBlue >> 16;
            sum[1] += green >> 8;
            sum[2] += redBlue & 0xFFFFu;
        }
    }
}

// Adds each byte of one row of pixels (blue, green, red, unused in memory) to
// its column's 16-bit sum, or with `first` starts the sums with it: the rows
// of a block summed column by column, 16 bytes a step, before the block's
// columns are summed once per block row.
void addToColumns(const std::uint32_t* row, int width, std::uint16_t* sums, bool first)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const std::size_t count = static_cast<std::size_t>(width) * 4;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        auto* out = reinterpret_cast<__m128i*>(sums + i);
        __m128i low = _mm_unpacklo_epi8(in, zero), high = _mm_unpackhi_epi8(in, zero);
        if (!first) {
            low = _mm_add_epi16(_mm_loadu_si128(out), low);
            high = _mm_add_epi16(_mm_loadu_si128(out + 1), high);
        }
        _mm_storeu_si128(out, low);
        _mm_storeu_si128(out + 1, high);
    }
#endif
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>((first ? 0 : sums[i]) + bytes[i]);
}

// The blue, green and red sums of `columns` columns' 16-bit sums.
void sumColumns(const std::uint16_t* sums, int columns, std::uint32_t& blue, std::uint32_t& green,
                std::uint32_t& red)
{
    int x = 0;
    blue = green = red = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    for (; x < columns; ++x) {
        const __m128i lanes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * x));
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(lanes, zero));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    blue = lanes[0];
    green = lanes[1];
    red = lanes[2];
#endif
    for (; x < columns; ++x) {
        blue += sums[4 * x];
        green += sums[4 * x + 1];
        red += sums[4 * x + 2];
    }
}

} // namespace

namespace {

// Column sums stay within 16 bits up to this many rows of 255.
constexpr int kMostColumnRows = 257;

// The smallest whole factor that brings both sides to at most `longestSide`.
int factorFor(int width, int height, int longestSide)
{
    const int longest = std::max(width, height);
    return longestSide > 0 && longest > longestSide ? (longest + longestSide - 1) / longestSide : 1;
}

} // namespace

PreviewBuilder::PreviewBuilder(int width, int height, int longestSide)
    : PreviewBuilder(width, height,
                     Factor{factorFor(std::max(width, 0), std::max(height, 0), longestSide)})
{
}

PreviewBuilder PreviewBuilder::forArea(int width, int height, PixelSize area)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    const int least = factorFor(width, height, kPreviewSide);
    if (area.empty() || width == 0 || height == 0)
        return PreviewBuilder(width, height, Factor{least});
    // The page scaled to fit the area, keeping its aspect ratio (as the
    // window draws it), in 64 bits: sides of a page times sides of a screen.
    const long long w = width, h = height;
    long long fitWidth = area.width, fitHeight = h * area.width / w;
    if (fitHeight > area.height) {
        fitHeight = area.height;
        fitWidth = w * area.height / h;
    }
    const long long fit = std::max<long long>(
        1, std::min(w / std::max<long long>(fitWidth, 1), h / std::max<long long>(fitHeight, 1)));
    return PreviewBuilder(width, height, Factor{std::max(least, static_cast<int>(fit))});
}

PreviewBuilder::PreviewBuilder(int width, int height, Factor factor)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)), m_factor(factor.value)
{
    m_wholeBlocks = m_width / m_factor;
    m_edge = m_width % m_factor;
    m_preview.width = (m_width + m_factor - 1) / m_factor;
    m_preview.height = (m_height + m_factor - 1) / m_factor;
    const auto outWidth = static_cast<std::size_t>(m_preview.width);
    m_preview.rgb.resize(outWidth * static_cast<std::size_t>(m_preview.height) * 3);
    m_out = m_preview.rgb.data();
    if (m_factor == 1)
        return;
    m_sums.assign(outWidth * 3, 0u);
    if (m_factor >= 3 && m_factor <= kMostColumnRows)
        m_columnSums.resize(static_cast<std::size_t>(m_width) * 4);
    // A division per value costs more than the sums: the averages of whole
    // blocks come from a table (a block sums to at most 255 * factor²).
    if (m_factor <= 16) {
        const auto whole = static_cast<std::uint32_t>(m_factor * m_factor);
        m_wholeAverage.resize(255 * whole + 1);
        for (std::uint32_t sum = 0; sum < m_wholeAverage.size(); ++sum)
            m_wholeAverage[sum] = averageOf(sum, whole);
    }
}

void PreviewBuilder::addRows(const std::uint32_t* rows, int count)
{
    count = std::min(count, m_height - m_rowsAdded);
    const auto stride = static_cast<std::size_t>(m_width);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t* row = rows + static_cast<std::size_t>(i) * stride;
        // A page halved (300 dpi) takes both rows of a block at once.
        if (m_factor == 2 && m_rowsInBlock == 0 && i + 1 < count) {
            addRowPair(row, row + stride);
            ++i;
            continue;
        }
        addRow(row);
    }
}

void PreviewBuilder::addRowPair(const std::uint32_t* top, const std::uint32_t* bottom)
{
    m_rowsAdded += 2;
    // Four pixels per block: red and blue summed side by side in one word
    // (at most 4 x 255 + 2 each), with the 2 that rounds the quarter.
    for (int column = 0; column < m_wholeBlocks; ++column) {
        const std::uint32_t a = top[2 * column], b = top[2 * column + 1];
        const std::uint32_t c = bottom[2 * column], d = bottom[2 * column + 1];
        const std::uint32_t redBlue = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) +
                                      (d & 0x00FF00FFu) + 0x00020002u;
        const std::uint32_t green =
            (a & 0x0000FF00u) + (b & 0x0000FF00u) + (c & 0x0000FF00u) + (d & 0x0000FF00u) + 0x200u;
        m_out[0] = static_cast<unsigned char>(redBlue >> 18);
        m_out[1] = static_cast<unsigned char>(green >> 10);
        m_out[2] = static_cast<unsigned char>((redBlue >> 2) & 0xFFu);
        m_out += 3;
    }
    if (m_edge > 0) {
        const std::uint32_t a = top[m_width - 1], c = bottom[m_width - 1];
        *m_out++ = averageOf(((a >> 16) & 0xFFu) + ((c >> 16) & 0xFFu), 2);
        *m_out++ = averageOf(((a >> 8) & 0xFFu) + ((c >> 8) & 0xFFu), 2);
        *m_out++ = averageOf((a & 0xFFu) + (c & 0xFFu), 2);
    }
}

void PreviewBuilder::addRow(const std::uint32_t* row)
{
    ++m_rowsAdded;
    if (m_factor == 1) {
        for (int x = 0; x < m_width; ++x) {
            const std::uint32_t px = row[x]; // 0xXXRRGGBB
            *m_out++ = static_cast<unsigned char>(px >> 16);
            *m_out++ = static_cast<unsigned char>(px >> 8);
            *m_out++ = static_cast<unsigned char>(px);
        }
        return;
    }
    if (!m_columnSums.empty()) {
        addToColumns(row, m_width, m_columnSums.data(), m_rowsInBlock == 0);
        ++m_rowsInBlock;
        if (m_rowsInBlock == m_factor || m_rowsAdded == m_height)
            finishColumnBlockRow();
        return;
    }
    // The usual factors with their loops unrolled.
    if (m_factor == 2)
        addRuns<2>(row, m_wholeBlocks, m_factor, m_sums.data());
    else if (m_factor == 3)
        addRuns<3>(row, m_wholeBlocks, m_factor, m_sums.data());
    else
        addRuns<0>(row, m_wholeBlocks, m_factor, m_sums.data());
    if (m_edge > 0)
        addRuns<0>(row + m_wholeBlocks * m_factor, 1, m_edge, &m_sums[m_sums.size() - 3]);

    ++m_rowsInBlock;
    if (m_rowsInBlock == m_factor || m_rowsAdded == m_height)
        finishBlockRow();
}

void PreviewBuilder::finishBlockRow()
{
    const auto whole = static_cast<std::uint32_t>(m_factor * m_factor);
    for (int column = 0; column < m_preview.width; ++column) {
        const int left = column * m_factor;
        const auto count =
            static_cast<std::uint32_t>(m_rowsInBlock * std::min(m_factor, m_width - left));
        const std::uint32_t* sum = &m_sums[static_cast<std::size_t>(column) * 3];
        if (count == whole && !m_wholeAverage.empty()) {
            *m_out++ = m_wholeAverage[sum[0]];
            *m_out++ = m_wholeAverage[sum[1]];
            *m_out++ = m_wholeAverage[sum[2]];
        } else {
            *m_out++ = averageOf(sum[0], count);
            *m_out++ = averageOf(sum[1], count);
            *m_out++ = averageOf(sum[2], count);
        }
    }
    std::fill(m_sums.begin(), m_sums.end(), 0u);
    m_rowsInBlock = 0;
}

void PreviewBuilder::finishColumnBlockRow()
{
    const auto whole = static_cast<std::uint32_t>(m_factor * m_factor);
    for (int column = 0; column < m_preview.width; ++column) {
        const int left = column * m_factor;
        const int columns = std::min(m_factor, m_width - left);
        std::uint32_t red, green, blue;
        sumColumns(&m_columnSums[static_cast<std::size_t>(left) * 4], columns, blue, green, red);
        const auto count = static_cast<std::uint32_t>(m_rowsInBlock * columns);
        if (count == whole && !m_wholeAverage.empty()) {
            *m_out++ = m_wholeAverage[red];
            *m_out++ = m_wholeAverage[green];
            *m_out++ = m_wholeAverage[blue];
        } else {
            *m_out++ = averageOf(red, count);
            *m_out++ = averageOf(green, count);
            *m_out++ = averageOf(blue, count);
        }
    }
    m_rowsInBlock = 0; // the next row starts the sums afresh
}

RgbImage previewPicture(const std::uint32_t* pixels, int width, int height, int longestSide)
{
    PreviewBuilder builder(width, height, longestSide);
    builder.addRows(pixels, height);
    return builder.take();
}

} // namespace app
