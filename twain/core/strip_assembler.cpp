#include "twain/core/strip_assembler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/system/global_memory.h"
#include "twain/core/dib.h"

namespace twain {

namespace {

using CopySwappedFn = void (*)(std::uint8_t* __restrict, const std::uint8_t* __restrict,
                               std::size_t);

// Copies `groups` three-byte groups with the first and third byte of each
// swapped (RGB to BGR).
void copySwappedPlain(std::uint8_t* __restrict to, const std::uint8_t* __restrict from,
                      std::size_t groups)
{
    for (std::size_t i = 0; i < groups; ++i) {
        to[3 * i] = from[3 * i + 2];
        to[3 * i + 1] = from[3 * i + 1];
        to[3 * i + 2] = from[3 * i];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five groups per 16-byte shuffle. Each store's last byte is the next group's
// first byte, unswapped, which the next store overwrites; loads read only the
// source, so no load waits on an overlapping store.
__attribute__((target("ssse3"))) void copySwappedSsse3(std::uint8_t* __restrict to,
                                                       const std::uint8_t* __restrict from,
                                                       std::size_t groups)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 6 <= groups; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * i), _mm_shuffle_epi8(v, order));
    }
    copySwappedPlain(to + 3 * i, from + 3 * i, groups - i);
}
#endif

CopySwappedFn copySwapped()
{
#if defined(__x86_64__) || defined(__i386__)
    static const CopySwappedFn chosen =
        __builtin_cpu_supports("ssse3") ? copySwappedSsse3 : copySwappedPlain;
    return chosen;
#else
    return copySwappedPlain;
#endif
}

} // namespace

std::optional<std::uint32_t> memorySizeImage(std::int64_t pixelBytes, std::uint32_t preferred)
{
    if (preferred == 0 || pixelBytes < 0)
        return std::nullopt;
    const std::int64_t size = (pixelBytes / preferred + 1) * std::int64_t{preferred};
    if (size > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(size);
}

std::int32_t pelsPerMeter(TW_FIX32 resolution, std::optional<TW_UINT16> units)
{
    const double value = resolution.Whole + resolution.Frac / 65536.0;
    // Multiply before dividing so that whole results (254 per inch) stay whole.
    if (units == TWUN_INCHES)
        return static_cast<std::int32_t>(std::trunc(value * 10000.0 / 254.0));
    if (units == TWUN_CENTIMETERS)
        return static_cast<std::int32_t>(std::trunc(value * 100.0));
    return 0;
}

std::vector<platform::RgbQuad> memoryColorTable(TW_INT16 pixelType, bool vanilla,
                                                const TW_PALETTE8* palette)
{
    auto grey = [](int level) {
        const auto v = static_cast<std::uint8_t>(level);
        return platform::RgbQuad{v, v, v, 0};
    };
    std::vector<platform::RgbQuad> table;
    switch (pixelType) {
    case TWPT_BW:
        table = vanilla ? std::vector{grey(255), grey(0)} : std::vector{grey(0), grey(255)};
        break;
    case TWPT_GRAY:
        for (int i = 0; i < 256; ++i)
            table.push_back(grey(i));
        break;
    case TWPT_RGB:
        break;
    default:
        if (!palette) {
            for (int i = 0; i < 256; ++i)
                table.push_back(grey(i));
            break;
        }
        for (int i = 0; i < std::min<int>(palette->NumColors, 256); ++i) {
            const TW_ELEMENT8& c = palette->Colors[i];
            table.push_back(platform::RgbQuad{c.Channel3, c.Channel2, c.Channel1, 0});
        }
        break;
    }
    return table;
}

TW_HANDLE makeMemoryDib(const platform::BitmapInfoHeader& header,
                        std::span<const platform::RgbQuad> table)
{
    const std::uint16_t bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return nullptr;
    if (header.biSize != dib::kInfoHeaderSize || header.biCompression != platform::BI_RGB)
        return nullptr;
    if (header.biWidth <= 0 || header.biHeight <= 0)
        return nullptr;
    if (std::uint64_t(header.biWidth) * std::uint64_t(header.biHeight) > dib::kMaxDisplayPixels)
        return nullptr;

    const std::uint32_t entries = dib::colorCount(&header, sizeof header);
    if (entries > 256)
        return nullptr;
    const auto stride = static_cast<std::size_t>(dib::rowStride(bits, header.biWidth));
    const std::size_t pixelOffset = sizeof header + entries * sizeof(platform::RgbQuad);

    // globalAlloc zero-fills: rows start black, and so do missing table entries.
    void* block = platform::globalAlloc(pixelOffset + stride * std::size_t(header.biHeight));
    if (!block)
        return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(block);
    std::memcpy(bytes, &header, sizeof header);
    const std::size_t copied = std::min<std::size_t>(entries, table.size());
    if (copied)
        std::memcpy(bytes + sizeof header, table.data(), copied * sizeof(platform::RgbQuad));
    return block;
}

StripAssembler::StripAssembler(std::uint8_t* pixels, std::size_t pixelBytes, std::size_t stride,
                               std::int32_t width, std::int32_t height, bool swapRedBlue)
    : m_pixels(pixels), m_stride(stride),
      m_swapGroups(swapRedBlue && width > 0 ? std::min<std::size_t>(width, stride / 3) : 0),
      m_rows(stride == 0 || height <= 0
                 ? 0
                 : static_cast<std::int32_t>(std::min<std::size_t>(height, pixelBytes / stride)))
{
}

void StripAssembler::append(const std::uint8_t* data, std::size_t size, const RowDone& rowDone)
{
    while (size > 0) {
        if (m_rowsDone >= m_rows) {
            m_dropped += size;
            return;
        }
        // The image's top row is the last row in memory.
        std::uint8_t* row = m_pixels + std::size_t(m_rows - 1 - m_rowsDone) * m_stride;
        if (m_inRow == 0 && size >= m_stride && m_swapGroups > 0) {
            // A whole row in this strip: copy and swap in one pass.
            const std::size_t swapped = 3 * m_swapGroups;
            copySwapped()(row, data, m_swapGroups);
            std::memcpy(row + swapped, data + swapped, m_stride - swapped);
            data += m_stride;
            size -= m_stride;
        } else {
            const std::size_t take = std::min(size, m_stride - m_inRow);
            std::memcpy(row + m_inRow, data, take);
            m_inRow += take;
            data += take;
            size -= take;
            if (m_inRow < m_stride)
                continue;
            for (std::size_t i = 0; i < m_swapGroups; ++i)
                std::swap(row[3 * i], row[3 * i + 2]);
        }
        ++m_rowsDone;
        m_inRow = 0;
        if (rowDone)
            rowDone(m_rowsDone);
    }
}

} // namespace twain
