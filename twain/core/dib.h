// Device-independent bitmaps as TWAIN sources hand them over (native
// transfers) and as memory transfers build them: reading a packed DIB block
// into the display bitmap, and the arithmetic of a DIB's rows.
//
// Nothing here trusts a header: every offset and length is checked against
// the size of the block before a byte is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "twain/core/display_bitmap.h"

namespace twain::dib {

constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Display bitmaps larger than this many pixels are refused rather than
// allocated (a 1200 dpi A3 page still fits).
constexpr std::uint64_t kMaxDisplayPixels = std::uint64_t{1} << 28;

// Colour-table entries announced by the header at the start of `block`: the
// core header's bit count; otherwise biClrUsed when not 0; otherwise biBitCount.
// 1 bit gives 2, 4 bits 16, 8 bits 256, any other count 0. Reads nothing past
// `size`; a header too short to hold the fields gives 0.
std::uint32_t colorCount(const void* block, std::size_t size);

// Bytes of one DIB row: the bits of `width` pixels padded to 4 bytes. Negative
// inputs give -1; the result is exact in 64 bits for any 32-bit inputs.
std::int64_t rowStride(std::int64_t bitsPerPixel, std::int64_t width);

// Where the parts of a DIB block lie, once every part was found inside it.
struct Layout
{
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // number of rows, always positive
    bool topDown = false;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorCount = 0;
    std::uint32_t entrySize = 0; // 3 after a core header, 4 otherwise
    std::size_t tableOffset = 0;
    std::size_t pixelOffset = 0;
    std::size_t stride = 0;
    std::uint32_t masks[3] = {0, 0, 0}; // red, green, blue (16 and 32 bits)
};

// Reads and checks the header of the DIB in `block`. Empty when the header,
// the bit-field masks, the colour table or the rows do not fit inside `size`
// bytes, or when the format is not one this layer draws (1, 4, 8, 16, 24, 32
// bits uncompressed; 16 and 32 bits with contiguous bit fields).
std::optional<Layout> describe(const void* block, std::size_t size);

// Draws the rows of a described DIB in the display bitmap's format, any band
// of rows at a time. Reads only inside the block; holds no memory of its own
// beyond the colour table.
class Painter
{
public:
    // `block` holds the DIB that `layout` describes (see describe).
    Painter(const void* block, const Layout& layout);

    std::int32_t width() const { return m_layout.width; }
    std::int32_t height() const { return m_layout.height; }
    // biXPelsPerMeter, rounded to whole dots per inch; 0 when none is named.
    std::int32_t dotsPerInch() const { return m_dotsPerInch; }
    // Every colour the DIB can hold is a grey (a palette of greys, 1 to 8 bits).
    bool gray() const { return m_gray; }

    // Rows [first, first + count) of the picture, top-down, into `out`: count
    // rows of width() pixels 0xFFRRGGBB without padding. The rows must lie
    // inside the picture.
    void drawRows(std::int32_t first, std::int32_t count, std::uint32_t* out) const;

private:
    const std::uint8_t* m_bytes;
    Layout m_layout;
    std::array<std::uint32_t, 256> m_palette;
    std::int32_t m_dotsPerInch = 0;
    bool m_gray = false;
    bool m_shuffles = false;
};

// Draws the DIB in `block` into a top-down 32-bit display bitmap of the same
// size, in the storage of `out`'s pixels when it is large enough. False, with
// `out` untouched, when `describe` refuses the block or the bitmap cannot be
// allocated.
bool toDisplayBitmap(const void* block, std::size_t size, DisplayBitmap& out);

} // namespace twain::dib
