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

using CopySwappedFn = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// Copies `groups` three-byte groups with the first and third byte of each
// swapped (RGB to BGR). Each group is read whole before it is written, so `to`
// may equal `from`.
void copySwappedPlain(std::uint8_t* to, const std::uint8_t* from, std::size_t groups)
{
    for (std::size_t i = 0; i < groups; ++i) {
        const std::uint8_t first = from[3 * i];
        const std::uint8_t second = from[3 * i + 1];
        const std::uint8_t third = from[3 * i + 2];
        to[3 * i] = third;
        to[3 * i + 1] = second;
        to[3 * i + 2] = first;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen groups (48 bytes) per step: three loads, each output vector gathered
// from the input vectors its groups span, three stores. A step reads all of
// its 48 bytes before writing them and steps do not overlap, so `to` may equal
// `from`.
template <bool Stream>
__attribute__((target("ssse3"))) inline void
copySwappedSteps(std::uint8_t* to, const std::uint8_t* from, std::size_t groups)
{
    constexpr char z = -1; // pshufb index that yields 0
    const __m128i out0a = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, z);
    const __m128i out0b = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 1);
    const __m128i out1a = _mm_setr_epi8(z, 15, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i out1b = _mm_setr_epi8(0, z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, z, 15);
    const __m128i out1c = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, 0, z);
    const __m128i out2b = _mm_setr_epi8(14, z, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i out2c = _mm_setr_epi8(z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    std::size_t i = 0;
    for (; i + 16 <= groups; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(from + 3 * i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i r0 = _mm_or_si128(_mm_shuffle_epi8(a, out0a), _mm_shuffle_epi8(b, out0b));
        const __m128i r1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, out1a), _mm_shuffle_epi8(b, out1b)),
                         _mm_shuffle_epi8(c, out1c));
        const __m128i r2 = _mm_or_si128(_mm_shuffle_epi8(b, out2b), _mm_shuffle_epi8(c, out2c));
        auto* out = reinterpret_cast<__m128i*>(to + 3 * i);
        if constexpr (Stream) {
            _mm_stream_si128(out, r0);
            _mm_stream_si128(out + 1, r1);
            _mm_stream_si128(out + 2, r2);
        } else {
            _mm_storeu_si128(out, r0);
            _mm_storeu_si128(out + 1, r1);
            _mm_storeu_si128(out + 2, r2);
        }
    }
    copySwappedPlain(to + 3 * i, from + 3 * i, groups - i);
}

__attribute__((target("ssse3"))) void copySwappedSsse3(std::uint8_t* to, const std::uint8_t* from,
                                                       std::size_t groups)
{
    copySwappedSteps<false>(to, from, groups);
}

// The same for bitmaps much larger than the caches: the rows are written with
// non-temporal stores, which do not read the destination lines first. Groups
// are copied one by one until the destination is 16-byte aligned (at most 15,
// as three-byte steps pass every residue).
__attribute__((target("ssse3"))) void
copySwappedSsse3Stream(std::uint8_t* to, const std::uint8_t* from, std::size_t groups)
{
    std::size_t head = 0;
    while (head < groups && reinterpret_cast<std::uintptr_t>(to + 3 * head) % 16 != 0)
        ++head;
    copySwappedPlain(to, from, head);
    copySwappedSteps<true>(to + 3 * head, from + 3 * head, groups - head);
}

// Orders the non-temporal stores before any later store.
__attribute__((target("sse2"))) void storeFence()
{
    _mm_sfence();
}
#endif

// Pixel memory from which on rows are written past the caches.
constexpr std::size_t kStreamBytes = std::size_t{8} << 20;

bool haveSsse3()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

CopySwappedFn chooseCopySwapped(bool stream)
{
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3())
        return stream ? copySwappedSsse3Stream : copySwappedSsse3;
#endif
    (void)stream;
    return copySwappedPlain;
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
    auto* bytes = static_cast<std::uint8_t*>(platform::globalLock(block));
    if (!bytes) {
        platform::globalFree(block);
        return nullptr;
    }
    std::memcpy(bytes, &header, sizeof header);
    const std::size_t copied = std::min<std::size_t>(entries, table.size());
    if (copied)
        std::memcpy(bytes + sizeof header, table.data(), copied * sizeof(platform::RgbQuad));
    platform::globalUnlock(block);
    return block;
}

StripAssembler::StripAssembler(std::uint8_t* pixels, std::size_t pixelBytes, std::size_t stride,
                               std::int32_t width, std::int32_t height, bool swapRedBlue)
    : m_swapInPlace(chooseCopySwapped(false)),
      m_streaming(swapRedBlue && haveSsse3() && pixelBytes >= kStreamBytes),
      m_swap(chooseCopySwapped(m_streaming)), m_pixels(pixels), m_stride(stride),
      m_swapGroups(swapRedBlue && width > 0 ? std::min<std::size_t>(width, stride / 3) : 0),
      m_rows(stride == 0 || height <= 0
                 ? 0
                 : static_cast<std::int32_t>(std::min<std::size_t>(height, pixelBytes / stride)))
{
}

void StripAssembler::finishRow(std::uint8_t* row, const std::uint8_t* data) const
{
    const std::size_t start = m_inRow;
    const std::size_t swapEnd = 3 * m_swapGroups;
    if (start >= swapEnd) {
        // The swapped part is all in the row already (or there is none).
        m_swapInPlace(row, row, m_swapGroups);
        std::memcpy(row + start, data, m_stride - start);
        return;
    }
    // Whole groups already in the row are swapped in place; a group split
    // between the row and `data` is completed in the row and swapped there;
    // the remaining groups go straight from `data` into the row.
    const std::size_t head = start / 3;
    m_swapInPlace(row, row, head);
    std::size_t done = 3 * head;
    if (start > done) {
        std::memcpy(row + start, data, done + 3 - start);
        m_swapInPlace(row + done, row + done, 1);
        done += 3;
    }
    m_swap(row + done, data + (done - start), m_swapGroups - done / 3);
    std::memcpy(row + swapEnd, data + (swapEnd - start), m_stride - swapEnd);
}

void StripAssembler::append(const std::uint8_t* data, std::size_t size, const RowDone& rowDone)
{
    const std::int32_t before = m_rowsDone;
    appendRows(data, size);
#if defined(__x86_64__) || defined(__i386__)
    // Rows written past the caches are ordered before the reports, so whoever
    // a report reaches sees them.
    if (m_streaming)
        storeFence();
#endif
    if (rowDone)
        for (std::int32_t rows = before + 1; rows <= m_rowsDone; ++rows)
            rowDone(rows);
}

void StripAssembler::appendRows(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (m_rowsDone >= m_rows) {
            m_dropped += size;
            return;
        }
        // The image's top row is the last row in memory.
        std::uint8_t* row = m_pixels + std::size_t(m_rows - 1 - m_rowsDone) * m_stride;
        const std::size_t rest = m_stride - m_inRow;
        if (size < rest) {
            // The row stays incomplete: its bytes wait unswapped for the rest.
            std::memcpy(row + m_inRow, data, size);
            m_inRow += size;
            return;
        }
        finishRow(row, data);
        data += rest;
        size -= rest;
        ++m_rowsDone;
        m_inRow = 0;
    }
}

} // namespace twain
