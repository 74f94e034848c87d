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

// Allocates the bitmap of a memory transfer as a platform global memory block
// holding a packed bottom-up DIB, the same form as a native transfer's: the
// header, the colour table it announces (entries missing from `table` are
// black) and zeroed rows. nullptr when the header describes no bitmap this
// layer draws (bit count, size) or memory is short. Free with
// platform::globalFree.
TW_HANDLE makeMemoryDib(const platform::BitmapInfoHeader& header,
                        std::span<const platform::RgbQuad> table);

// Writes the stream of strip bytes into the rows of a bottom-up DIB, top row
// (the last row in memory) first. Bytes beyond the last row are dropped; no
// byte is ever written outside the pixel memory it was given.
class StripAssembler
{
public:
    // Called once per completed row, in order, with the number of rows done up
    // to and including it. The reports for the rows one append completes come
    // after all of its bytes are placed.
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
    // Copies `groups` three-byte groups with the first and third byte of each
    // swapped; `to` may equal `from`.
    using SwapFn = void (*)(std::uint8_t* to, const std::uint8_t* from, std::size_t groups);

    // Writes the rest of the current row, from m_inRow on, from `data` and
    // leaves the whole row swapped.
    void finishRow(std::uint8_t* row, const std::uint8_t* data) const;

    // Places the bytes and counts the rows they complete; append reports them.
    void appendRows(const std::uint8_t* data, std::size_t size);

    SwapFn m_swapInPlace; // for bytes already in the row
    bool m_streaming;     // m_swap writes past the caches
    SwapFn m_swap;        // from strip bytes into a row
    std::uint8_t* m_pixels;
    std::size_t m_stride;
    std::size_t m_swapGroups;
    std::int32_t m_rows;
    std::int32_t m_rowsDone = 0;
    std::size_t m_inRow = 0;
    std::size_t m_dropped = 0;
};

} // namespace twain
