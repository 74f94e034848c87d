#include "dsm/image/page_image.h"

#include "platform/system/global_memory.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace dsm {

namespace {

// The DIB format stores sizes in signed 32-bit fields; stay well inside them.
constexpr std::size_t kMaxPixelBytes = 0x7FF00000u;

void putU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// A page is written once from start to end: asking for large pages on the
// block turns thousands of first-touch faults into a handful. Only advice;
// the kernel may ignore it.
void adviseLargePages(std::uint8_t* block, std::size_t size)
{
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (start + size) & ~(kLarge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

PageImage::~PageImage()
{
    platform::globalFree(m_block);
}

PageImage::PageImage(PageImage&& other) noexcept
{
    *this = std::move(other);
}

PageImage& PageImage::operator=(PageImage&& other) noexcept
{
    if (this != &other) {
        platform::globalFree(m_block);
        m_block = std::exchange(other.m_block, nullptr);
        m_layout = other.m_layout;
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_dpi = other.m_dpi;
        m_cleared = other.m_cleared;
    }
    return *this;
}

int PageImage::bitsPerPixel(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::BlackWhite1:
        return 1;
    case PixelLayout::Gray8:
        return 8;
    case PixelLayout::Bgr24:
        return 24;
    }
    return 8;
}

int PageImage::colourCount(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::BlackWhite1:
        return 2;
    case PixelLayout::Gray8:
        return 256;
    case PixelLayout::Bgr24:
        return 0;
    }
    return 0;
}

std::size_t PageImage::strideOf(PixelLayout layout, std::int32_t width)
{
    if (width <= 0)
        return 0;
    const std::size_t bits = static_cast<std::size_t>(width) * bitsPerPixel(layout);
    return (bits + 31) / 32 * 4;
}

PageImage PageImage::create(PixelLayout layout, std::int32_t width, std::int32_t height,
                            double dotsPerInch, Fill fill)
{
    PageImage page;
    const std::size_t stride = strideOf(layout, width);
    if (stride == 0 || height <= 0 || stride > kMaxPixelBytes / static_cast<std::size_t>(height))
        return page;
    const std::size_t size =
        kHeaderSize + 4 * colourCount(layout) + stride * static_cast<std::size_t>(height);
    const bool cleared = fill == Fill::Zeroed;
    auto* block = static_cast<std::uint8_t*>(cleared ? platform::globalAlloc(size)
                                                     : platform::globalAllocUncleared(size));
    if (!block)
        return page;
    if (!cleared)
        std::memset(block, 0, kHeaderSize + 4 * colourCount(layout)); // the table's spare bytes
    page.m_cleared = cleared;
    adviseLargePages(block, size);
    page.m_block = block;
    page.m_layout = layout;
    page.m_width = width;
    page.m_height = height;
    page.m_stride = stride;
    page.m_dpi = dotsPerInch;
    page.writeHeader();
    return page;
}

void PageImage::writeHeader()
{
    std::uint8_t* h = m_block;
    putU32(h + 0, kHeaderSize);
    putU32(h + 4, static_cast<std::uint32_t>(m_width));
    putU32(h + 8, static_cast<std::uint32_t>(m_height)); // positive: bottom-up rows
    putU16(h + 12, 1);
    putU16(h + 14, static_cast<std::uint16_t>(bitsPerPixel(m_layout)));
    putU32(h + 16, 0); // BI_RGB
    putU32(h + 20, static_cast<std::uint32_t>(m_stride * static_cast<std::size_t>(m_height)));
    double perMetre = m_dpi > 0 ? m_dpi * 10000.0 / 254.0 : 0;
    if (!(perMetre < 2147483647.0))
        perMetre = 0;
    const auto ppm = static_cast<std::uint32_t>(perMetre);
    putU32(h + 24, ppm);
    putU32(h + 28, ppm);
    const int colours = colourCount(m_layout);
    putU32(h + 32, static_cast<std::uint32_t>(colours));
    putU32(h + 36, 0);
    std::uint8_t* table = h + kHeaderSize;
    if (m_layout == PixelLayout::BlackWhite1) {
        // Entry 0 white, entry 1 black: the vanilla flavour the source reports.
        std::memset(table, 255, 3);
        std::memset(table + 4, 0, 3);
    } else {
        for (int i = 0; i < colours; ++i)
            std::memset(table + 4 * i, i, 3);
    }
}

std::uint8_t* PageImage::pixels() const
{
    return m_block + kHeaderSize + 4 * colourCount(m_layout);
}

std::uint8_t* PageImage::row(std::int32_t top)
{
    return pixels() + static_cast<std::size_t>(m_height - 1 - top) * m_stride;
}

const std::uint8_t* PageImage::row(std::int32_t top) const
{
    return pixels() + static_cast<std::size_t>(m_height - 1 - top) * m_stride;
}

std::size_t PageImage::rowBytes() const
{
    return (static_cast<std::size_t>(m_width) * bitsPerPixel(m_layout) + 7) / 8;
}

void PageImage::clearRowPadding(std::int32_t top)
{
    const std::size_t used = rowBytes();
    if (m_block && used < m_stride)
        std::memset(row(top) + used, 0, m_stride - used);
}

void PageImage::cutHeight(std::int32_t rows)
{
    if (!m_block || rows >= m_height || rows <= 0)
        return;
    if (!m_cleared) {
        // The rows never written sit at the start of the bottom-up block: clear
        // them as a zero-filled page would have them.
        std::memset(pixels(), 0, static_cast<std::size_t>(m_height - rows) * m_stride);
        m_cleared = true;
    }
    // The first `rows` rows of the picture sit at the end of the bottom-up
    // block; bring them down to its start.
    std::memmove(pixels(), row(rows - 1), static_cast<std::size_t>(rows) * m_stride);
    m_height = rows;
    writeHeader();
}

std::size_t PageImage::dibSize() const
{
    if (!m_block)
        return 0;
    return kHeaderSize + 4 * colourCount(m_layout) + m_stride * static_cast<std::size_t>(m_height);
}

void* PageImage::release()
{
    m_width = m_height = 0;
    m_stride = 0;
    return std::exchange(m_block, nullptr);
}

bool PageImage::writeBmp(const std::string& path) const
{
    if (!m_block || path.empty())
        return false;
    const std::size_t dibBytes = dibSize();
    if (dibBytes > std::numeric_limits<std::uint32_t>::max() - 14)
        return false;
    std::uint8_t fileHeader[14] = {'B', 'M'};
    putU32(fileHeader + 2, static_cast<std::uint32_t>(14 + dibBytes));
    putU32(fileHeader + 10,
           static_cast<std::uint32_t>(14 + kHeaderSize + 4 * colourCount(m_layout)));
    // No following of a planted link when the file lives in a shared temporary folder.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, fileHeader, sizeof fileHeader) && writeAll(fd, m_block, dibBytes);
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

} // namespace dsm
