// A page as a native or memory transfer delivered it: the DIB itself, not yet
// drawn. It owns the DIB's global memory block and frees it when it goes, so
// an application can draw the page band by band on a thread of its own while
// the source reads the next sheet, and never holds a page-sized display
// bitmap. One thread at a time may use it.
#pragma once

#include "twain/Twain.h"
#include "twain/core/dib.h"

#include <cstdint>
#include <optional>

namespace twain {

class DibPage
{
public:
    // Takes `block` (a DIB from DAT_IMAGENATIVEXFER or a filled memory
    // bitmap). Empty, with the block freed already, when dib::describe
    // refuses it.
    explicit DibPage(TW_HANDLE block);
    DibPage() = default;
    ~DibPage();
    DibPage(DibPage&& other) noexcept;
    DibPage& operator=(DibPage&& other) noexcept;
    DibPage(const DibPage&) = delete;
    DibPage& operator=(const DibPage&) = delete;

    bool valid() const { return m_painter.has_value(); }
    // The following need a valid page.
    std::int32_t width() const { return m_painter->width(); }
    std::int32_t height() const { return m_painter->height(); }
    std::int32_t dotsPerInch() const { return m_painter->dotsPerInch(); }
    bool gray() const { return m_painter->gray(); }
    // Rows [first, first + count), top-down, as a display bitmap's (see
    // dib::Painter::drawRows).
    void drawRows(std::int32_t first, std::int32_t count, std::uint32_t* out) const
    {
        m_painter->drawRows(first, count, out);
    }

private:
    void release() noexcept;

    TW_HANDLE m_block = nullptr;
    std::optional<dib::Painter> m_painter;
};

} // namespace twain
