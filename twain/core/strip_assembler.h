// The bitmap of a memory transfer and the assembly of its strips.
//
// A memory transfer builds an empty bottom-up DIB from the image's description
// and fills it in place from the strips the source writes into one buffer of
// the application. The strips are taken as one stream of rows of exactly one
// DIB row length each, top row first; BytesPerRow, Rows and the offsets of the
// strip records are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/system/windows_types.h"
#include "twain/Twain.h"

namespace twain {

// biSizeImage of a memory-transfer bitmap: the pixel size rounded up to whole
// preferred buffers, always one buffer more. Empty for a Preferred of 0 or a
// result beyond 32 bits.
std::optional<std::uint32_t> memorySizeImage(std::int64_t pixelBytes, std::uint32_t preferred);

// Pixels per metre from a TWAIN resolution in the given units (ICAP_UNITS):
// inches and centimetres convert, truncated toward zero; any other unit, or
// units that could not be read, give 0.
std::int32_t pelsPerMeter(TW_FIX32 resolution, std::optional<TW_UINT16> units);

// Colour table of a memory-transfer bitmap by pixel type. `vanilla` is the
// pixel flavour for TWPT_BW (chocolate when unknown); `palette` the answer to
// DAT_PALETTE8 for the other indexed types, empty when it failed (grey ramp).
// At most 256 entries.
std::vector<platform::RgbQuad> memoryColorTable(TW_INT16 pixelType, bool vanilla,
                                                const TW_PALETTE8* palette);

// A bottom-up DIB in one block: info header, colour table, pixel rows. The
// block is a packed DIB as native transfers deliver it.
class MemoryDib
{
public:
    // Builds an empty (black) bitmap. Empty when the header describes no
    // drawable bitmap (size, bit count) or memory is short. The colour table
    // gets the entries the header announces; missing ones are black.
    static std::optional<MemoryDib> make(const platform::BitmapInfoHeader& header,
                                         std::span<const platform::RgbQuad> table);

    const platform::BitmapInfoHeader& header() const { return m_header; }
    const std::uint8_t* block() const { return m_block.data(); }
    std::size_t blockSize() const { return m_block.size(); }
    std::vector<platform::RgbQuad> colorTable() const;

    std::uint8_t* pixels() { return m_block.data() + m_pixelOffset; }
    const std::uint8_t* pixels() const { return m_block.data() + m_pixelOffset; }
    std::size_t pixelBytes() const { return m_block.size() - m_pixelOffset; }
    std::size_t stride() const { return m_stride; }
    std::int32_t width() const { return m_header.biWidth; }
    std::int32_t height() const { return m_header.biHeight; }
    std::uint16_t bitCount() const { return m_header.biBitCount; }

private:
    MemoryDib() = default;
    platform::BitmapInfoHeader m_header{};
    std::vector<std::uint8_t> m_block;
    std::size_t m_pixelOffset = 0;
    std::size_t m_stride = 0;
};

// Writes the stream of strip bytes into the rows of a bottom-up DIB, top row
// (the last row in memory) first. Bytes beyond the last row are dropped; no
// byte is ever written outside the pixel memory it was given.
class StripAssembler
{
public:
    // Called after each complete row with the number of rows done so far.
    using RowDone = std::function<void(std::int32_t rowsDone)>;

    // `swapRedBlue`: the source sends red, green, blue; each complete row gets
    // the first and third byte of its first `width` three-byte groups swapped.
    StripAssembler(std::uint8_t* pixels, std::size_t pixelBytes, std::size_t stride,
                   std::int32_t width, std::int32_t height, bool swapRedBlue);

    // Places the next `size` bytes; a row may be completed by a later strip.
    void append(const std::uint8_t* data, std::size_t size, const RowDone& rowDone = {});

    // One strip as the source reported it: BytesWritten beyond the buffer is
    // cut at the buffer's end.
    void appendStrip(const std::uint8_t* buffer, std::size_t bufferSize, std::uint32_t bytesWritten,
                     const RowDone& rowDone = {})
    {
        append(buffer, bytesWritten < bufferSize ? bytesWritten : bufferSize, rowDone);
    }

    std::int32_t rowsDone() const { return m_rowsDone; }
    bool complete() const { return m_rowsDone == m_rows; }
    std::size_t droppedBytes() const { return m_dropped; }

private:
    void finishRow();

    std::uint8_t* m_pixels;
    std::size_t m_stride;
    std::size_t m_swapGroups;
    std::int32_t m_rows;
    std::int32_t m_rowsDone = 0;
    std::size_t m_inRow = 0;
    std::size_t m_dropped = 0;
};

} // namespace twain
