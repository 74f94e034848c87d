/*
 * Reads device-independent bitmaps held in memory and converts them to top-down rows of opaque
 * 0xFFRRGGBB pixels. describe checks the header and works out where the colour table and the rows
 * lie, refusing a block too short to hold them. toDisplayBitmap depends on that Layout and reads
 * table and rows without further bounds checks, so a new format must be admitted and measured in
 * describe first. The drawing helpers differ by pixel depth and share the same output form.
 */
#include "twain/core/dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/system/windows_types.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace twain::dib {

// DIB fields are little-endian and read in place.
static_assert(std::endian::native == std::endian::little);

namespace {

// Nothing here checks the range: the caller must know that offset plus the size of T lies inside
// the block. The copy copes with unaligned offsets.
template <typename T> T readAt(const std::uint8_t* bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Gives the full table for indexed depths. Other depths hold colours directly and need no table,
// hence 0.
std::uint32_t entriesForBits(std::uint32_t bits)
{
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

// All these headers start with the same 40 bytes, which lets describe read any of them as a
// BitmapInfoHeader.
bool isInfoHeaderSize(std::uint32_t size)
{
    // BITMAPINFOHEADER and its later versions (V2, V3, V4, V5).
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Shifted down to bit 0, an unbroken run is one less than a power of two, so adding 1 shares no
// bit with it: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0. With a gap, 0x0A00 becomes 5, and 5 & 6
// is 4. Zero must leave early, since shifting by its 32 trailing zeros would be undefined.
bool isContiguous(std::uint32_t mask)
{
    if (mask == 0)
        return true;
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return kOpaque | (r << 16) | (g << 8) | b;
}

// One row of 24-bit pixels (blue, green, red) as opaque 0xFFRRGGBB.
void drawBgr24(const std::uint8_t* __restrict row, std::size_t width,
               std::uint32_t* __restrict target)
{
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + x * 3;
        target[x] = rgb(p[2], p[1], p[0]);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Tells toDisplayBitmap that the shuffled version exists; the condition must match the one around
// the tmmintrin.h include.
#define VELTOR_BGR24_SHUFFLE 1
// The same with byte shuffles, sixteen pixels at a time: every byte of a
// colour page passes here on the window's thread, and this takes a third of
// the time. The compiler does not find it by itself.
__attribute__((target("ssse3"))) void drawBgr24Shuffled(const std::uint8_t* __restrict row,
                                                        std::size_t width,
                                                        std::uint32_t* __restrict target)
{
    // Each group of three bytes moves into a four-byte pixel. An index of -1 makes the shuffle
    // write zero, and the opaque mask fills that byte afterwards.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    std::size_t x = 0;
    // Sixteen pixels are exactly 48 bytes, so the three loads read nothing beyond the pixels of
    // this round.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = row + x * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        // Four pixels take 12 bytes, so the groups start at bytes 0, 12, 24 and 36. The two in the
        // middle straddle a load and are joined from neighbours; the last lies wholly in c, from
        // its byte 4.
        const __m128i pixels[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8),
                                   _mm_srli_si128(c, 4)};
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x + 4 * i),
                             _mm_or_si128(_mm_shuffle_epi8(pixels[i], spread), opaque));
    }
    // Draws the 0 to 15 pixels left over: for a width of 100 the loop does 96 and this does 4.
    drawBgr24(row + x * 3, width - x, target + x);
}
#endif

// One colour channel of a bit-field pixel, scaled to 8 bits.
class Channel
{
public:
    // The mask must be one unbroken run of bits, which describe ensures for masks read from a
    // block. A zero mask is accepted and gives a channel that is always 0.
    explicit Channel(std::uint32_t mask)
        : m_mask(mask), m_shift(mask ? std::countr_zero(mask) : 0),
          m_max(mask ? (mask >> m_shift) : 0)
    {
    }
    std::uint32_t operator()(std::uint32_t pixel) const
    {
        if (m_max == 0)
            return 0;
        const std::uint64_t value = (pixel & m_mask) >> m_shift;
        // Adding half of m_max rounds to the nearest value: in a 5-bit channel 16 becomes (4080 +
        // 15) / 31 = 132, and 31 becomes 255. The 64-bit type matters for wide masks, where value
        // * 255 would not fit in 32 bits.
        return static_cast<std::uint32_t>((value * 255 + m_max / 2) / m_max);
    }

private:
    std::uint32_t m_mask;
    // Must stay declared ahead of m_max, whose initializer uses it.
    int m_shift;
    std::uint64_t m_max;
};

// Works for 1, 4 and 8 bits, where a whole number of pixels fits in a byte. The palette has 256
// entries, so no index can fall outside it.
void drawIndexed(const std::uint8_t* row, std::int32_t width, std::uint16_t bits,
                 const std::array<std::uint32_t, 256>& palette, std::uint32_t* out)
{
    const int perByte = 8 / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t byte = row[x / perByte];
        // The leftmost pixel sits in the highest bits. With 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; with 1 bit, x = 10 is in byte 1 and shifts by 8 - 3 = 5.
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = palette[(byte >> shift) & mask];
    }
}

} // namespace

// Rows are padded to a multiple of four bytes: 101 pixels of 24 bits are 303 bytes, and (2424 +
// 31) / 32 * 4 gives 304. Negative input gives -1, so callers that cast to unsigned must rule it
// out first, as describe does.
std::int64_t rowStride(std::int64_t bitsPerPixel, std::int64_t width)
{
    if (bitsPerPixel < 0 || width < 0)
        return -1;
    return (bitsPerPixel * width + 31) / 32 * 4;
}

// Returns 0 both for an image without a table and for a block too short to tell. A count stored in
// the header is returned as it stands and may exceed 256, so callers must limit it themselves.
std::uint32_t colorCount(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (!bytes || size < 4)
        return 0;
    const auto headerSize = readAt<std::uint32_t>(bytes, 0);
    if (headerSize == kCoreHeaderSize) {
        if (size < sizeof(platform::BitmapCoreHeader))
            return 0;
        return entriesForBits(
            readAt<std::uint16_t>(bytes, offsetof(platform::BitmapCoreHeader, bcBitCount)));
    }
    if (size < sizeof(platform::BitmapInfoHeader))
        return 0;
    // A stored count wins at any depth, because even a 24-bit image can carry a table that has to
    // be skipped to reach its pixels.
    const auto used = readAt<std::uint32_t>(bytes, offsetof(platform::BitmapInfoHeader, biClrUsed));
    if (used != 0)
        return used;
    return entriesForBits(
        readAt<std::uint16_t>(bytes, offsetof(platform::BitmapInfoHeader, biBitCount)));
}

// Gives a Layout only when header, table and all rows fit in size bytes; otherwise the result is
// empty, with no hint of the reason.
std::optional<Layout> describe(const void* block, std::size_t size)
{
    using platform::BitmapCoreHeader;
    using platform::BitmapInfoHeader;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (!bytes || size < 4)
        return std::nullopt;

    Layout layout;
    layout.headerSize = readAt<std::uint32_t>(bytes, 0);
    // Offsets are summed in 64 bits, since a large stored colour count times the entry size would
    // overflow 32.
    std::uint64_t tableOffset = layout.headerSize;
    if (layout.headerSize == kCoreHeaderSize) {
        if (size < sizeof(BitmapCoreHeader))
            return std::nullopt;
        const auto core = readAt<BitmapCoreHeader>(bytes, 0);
        layout.width = core.bcWidth;
        layout.height = core.bcHeight;
        layout.bitCount = core.bcBitCount;
        layout.compression = platform::BI_RGB;
        layout.entrySize = sizeof(platform::RgbTriple);
        if (layout.bitCount != 1 && layout.bitCount != 4 && layout.bitCount != 8 &&
            layout.bitCount != 24)
            return std::nullopt;
    } else if (isInfoHeaderSize(layout.headerSize)) {
        if (size < layout.headerSize)
            return std::nullopt;
        const auto info = readAt<BitmapInfoHeader>(bytes, 0);
        // The lowest 32-bit value has no positive counterpart, so it is refused before the height
        // is negated below.
        if (info.biHeight == std::numeric_limits<std::int32_t>::min())
            return std::nullopt;
        layout.width = info.biWidth;
        // A negative height marks rows stored from the top down; the sign is kept in topDown and
        // the height made positive.
        layout.topDown = info.biHeight < 0;
        layout.height = layout.topDown ? -info.biHeight : info.biHeight;
        layout.bitCount = info.biBitCount;
        layout.compression = info.biCompression;
        layout.entrySize = sizeof(platform::RgbQuad);
        switch (layout.bitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (layout.compression != platform::BI_RGB)
                return std::nullopt;
            break;
        case 16:
        case 32:
            if (layout.compression == platform::BI_RGB) {
                if (layout.bitCount == 16) {
                    // Without masks of its own a 16-bit pixel has five bits per colour, and the
                    // top bit is unused.
                    layout.masks[0] = 0x7C00;
                    layout.masks[1] = 0x03E0;
                    layout.masks[2] = 0x001F;
                } else {
                    layout.masks[0] = 0x00FF0000;
                    layout.masks[1] = 0x0000FF00;
                    layout.masks[2] = 0x000000FF;
                }
            } else if (layout.compression == platform::BI_BITFIELDS) {
                // A plain info header is followed by the three masks; the
                // later headers carry them inside.
                if (layout.headerSize == kInfoHeaderSize) {
                    // The masks take 12 bytes between header and table, so the table, and with it
                    // the pixels, start that much later.
                    tableOffset += 3 * sizeof(std::uint32_t);
                    if (size < tableOffset)
                        return std::nullopt;
                }
                for (int i = 0; i < 3; ++i) {
                    // The same offset serves both cases: behind a plain header the masks follow
                    // it, and in the later headers these fields lie inside, already covered by the
                    // header size check.
                    layout.masks[i] = readAt<std::uint32_t>(bytes, kInfoHeaderSize + 4 * i);
                    if (!isContiguous(layout.masks[i]))
                        return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (layout.width <= 0 || layout.height <= 0)
        return std::nullopt;
    // Multiplied in 64 bits because two 32-bit sizes can exceed 32 bits together. The limit also
    // bounds the memory that toDisplayBitmap requests.
    if (std::uint64_t(layout.width) * std::uint64_t(layout.height) > kMaxDisplayPixels)
        return std::nullopt;

    layout.colorCount = colorCount(bytes, size);
    const std::uint64_t pixelOffset =
        tableOffset + std::uint64_t{layout.colorCount} * layout.entrySize;
    const auto stride = static_cast<std::uint64_t>(rowStride(layout.bitCount, layout.width));
    const std::uint64_t rowBytes = stride * std::uint64_t(layout.height);
    // The first test keeps the subtraction in the second from wrapping. A 24-bit image of 101 by
    // 10 with a 40-byte header and no table has its pixels at 40 and needs 10 * 304 bytes more,
    // 3080 in all.
    if (pixelOffset > size || rowBytes > size - pixelOffset)
        return std::nullopt;
    layout.tableOffset = static_cast<std::size_t>(tableOffset);
    layout.pixelOffset = static_cast<std::size_t>(pixelOffset);
    layout.stride = static_cast<std::size_t>(stride);
    return layout;
}

// On false, out is left as it was: its storage is taken over only when it is large enough, and
// then the resize below cannot fail for lack of memory.
bool toDisplayBitmap(const void* block, std::size_t size, DisplayBitmap& out)
{
    const auto layout = describe(block, size);
    if (!layout)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(block);

    DisplayBitmap bitmap;
    const std::size_t count = std::size_t(layout->width) * std::size_t(layout->height);
    // Storage that is the process's already costs no page faults to fill.
    if (out.pixels.capacity() >= count)
        bitmap.pixels.swap(out.pixels);
    try {
        bitmap.pixels.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bitmap.width = layout->width;
    bitmap.height = layout->height;
    // The core header has no resolution fields; offset 24 would already be table or pixel data
    // there.
    if (layout->headerSize != kCoreHeaderSize) {
        // biXPelsPerMeter, rounded to whole dots per inch.
        const auto perMetre = readAt<std::int32_t>(bytes, 24);
        // For example, 11811 dots per metre give 299.9994, which rounds to 300. Zero or a negative
        // value gives 0.
        bitmap.dotsPerInch = perMetre > 0 ? static_cast<std::int32_t>(perMetre * 0.0254 + 0.5) : 0;
    }

    // Indices past the table draw black, as the table has no entry for them.
    std::array<std::uint32_t, 256> palette;
    palette.fill(kOpaque);
    // The stored count can be larger than the palette, so the surplus entries are ignored here,
    // though describe still counted them in the pixel offset.
    const std::uint32_t entries = std::min<std::uint32_t>(layout->colorCount, 256);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry =
            bytes + layout->tableOffset + std::size_t(i) * layout->entrySize;
        // Table entries hold blue, green, red in that order. The four-byte kind adds one more
        // byte, which is not used.
        palette[i] = rgb(entry[2], entry[1], entry[0]);
    }
    // Only an indexed image with a table can be gray, and the first entry whose three colours
    // differ ends the search.
    bitmap.gray = layout->bitCount <= 8 && entries > 0;
    for (std::uint32_t i = 0; i < entries && bitmap.gray; ++i) {
        const std::uint32_t c = palette[i];
        bitmap.gray = ((c >> 16) & 0xFF) == (c & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF);
    }
    const Channel red(layout->masks[0]), green(layout->masks[1]), blue(layout->masks[2]);
    // These masks match the output form, so such pixels can be taken whole instead of channel by
    // channel.
    const bool plain32 = layout->bitCount == 32 && layout->masks[0] == 0x00FF0000 &&
                         layout->masks[1] == 0x0000FF00 && layout->masks[2] == 0x000000FF;

    const std::int32_t width = layout->width;
#ifdef VELTOR_BGR24_SHUFFLE
    // Asked at run time because a processor without these instructions would stop on them; once
    // per image is enough.
    const bool shuffles = __builtin_cpu_supports("ssse3");
#endif
    for (std::int32_t y = 0; y < layout->height; ++y) {
        // Rows are usually stored from the bottom up: with a height of 10, display row 0 comes
        // from stored row 9.
        const std::int32_t sourceRow = layout->topDown ? y : layout->height - 1 - y;
        const std::uint8_t* row =
            bytes + layout->pixelOffset + std::size_t(sourceRow) * layout->stride;
        std::uint32_t* target = bitmap.pixels.data() + std::size_t(y) * std::size_t(width);
        switch (layout->bitCount) {
        case 1:
        case 4:
        case 8:
            drawIndexed(row, width, layout->bitCount, palette, target);
            break;
        case 16:
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t pixel = readAt<std::uint16_t>(row, std::size_t(x) * 2);
                target[x] = rgb(red(pixel), green(pixel), blue(pixel));
            }
            break;
        case 24:
#ifdef VELTOR_BGR24_SHUFFLE
            if (shuffles) {
                drawBgr24Shuffled(row, std::size_t(width), target);
                break;
            }
#endif
            drawBgr24(row, std::size_t(width), target);
            break;
        case 32:
            if (plain32) {
                // The top byte of the stored pixel is overwritten with full opacity, whatever it
                // held.
                for (std::int32_t x = 0; x < width; ++x)
                    target[x] = kOpaque | readAt<std::uint32_t>(row, std::size_t(x) * 4);
            } else {
                for (std::int32_t x = 0; x < width; ++x) {
                    const std::uint32_t pixel = readAt<std::uint32_t>(row, std::size_t(x) * 4);
                    target[x] = rgb(red(pixel), green(pixel), blue(pixel));
                }
            }
            break;
        }
    }
    out = std::move(bitmap);
    return true;
}

} // namespace twain::dib
