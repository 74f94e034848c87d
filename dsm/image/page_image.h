// One scanned page held as a device-independent bitmap in a global memory
// block: BITMAPINFOHEADER, colour table, bottom-up rows padded to 4 bytes.
// This is the form a native transfer hands over, so a page is never copied
// to give it away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dsm {

enum class PixelLayout {
    BlackWhite1, // 1 bit, 0 white and 1 black (as SANE's line-art frames)
    Gray8,
    Bgr24,
};

class PageImage
{
public:
    static constexpr std::size_t kHeaderSize = 40;

    PageImage() = default;
    ~PageImage();
    PageImage(PageImage&& other) noexcept;
    PageImage& operator=(PageImage&& other) noexcept;
    PageImage(const PageImage&) = delete;
    PageImage& operator=(const PageImage&) = delete;

    enum class Fill {
        Zeroed,   // every pixel byte starts at zero
        ByCaller, // the caller writes every pixel of each row it keeps and clears
                  // its padding; rows never written are cut with cutHeight()
    };

    // A page (zero-filled unless `fill` says otherwise); an empty (invalid) one
    // when the size is out of the format's reach or memory is short.
    static PageImage create(PixelLayout layout, std::int32_t width, std::int32_t height,
                            double dotsPerInch, Fill fill = Fill::Zeroed);

    static std::size_t strideOf(PixelLayout layout, std::int32_t width);
    static int bitsPerPixel(PixelLayout layout);
    static int colourCount(PixelLayout layout);

    bool valid() const { return m_block != nullptr; }
    PixelLayout layout() const { return m_layout; }
    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::size_t stride() const { return m_stride; }
    double dotsPerInch() const { return m_dpi; }

    // Row `top` counted from the top of the picture.
    std::uint8_t* row(std::int32_t top);
    const std::uint8_t* row(std::int32_t top) const;

    // Bytes of a row that hold pixels; the rest up to stride() is padding.
    std::size_t rowBytes() const;
    // Zeroes the padding of row `top` (pages made with Fill::ByCaller).
    void clearRowPadding(std::int32_t top);

    // Keeps only the first `rows` rows (a device that ended early). The
    // bytes of the block past them read as they would on a zero-filled page.
    void cutHeight(std::int32_t rows);

    // The whole DIB block and its size.
    const std::uint8_t* dib() const { return m_block; }
    std::size_t dibSize() const;

    // Gives the block away (a native transfer); the page is empty afterwards.
    void* release();

    // Writes the page as a BMP file: false when the file cannot be written.
    bool writeBmp(const std::string& path) const;

private:
    std::uint8_t* pixels() const;
    void writeHeader();

    std::uint8_t* m_block = nullptr;
    PixelLayout m_layout = PixelLayout::Gray8;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::size_t m_stride = 0;
    double m_dpi = 0;
    bool m_cleared = true; // the pixel bytes started at zero
};

} // namespace dsm
