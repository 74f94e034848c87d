#include "app/core/imaging/jpeg_codec.h"

#include "app/core/files/atomic_file.h"
#include "app/core/imaging/page_pixels.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

// The longest side a JPEG file holds (its sides are 16-bit; libjpeg stops here).
constexpr int kLongestSide = 65500;

// The page's rows kept until the last one came, then encoded at once.
class WholePageStream : public JpegCodec::PageStream
{
public:
    WholePageStream(const JpegCodec& codec, int width, int height, const PageEncoding& encoding)
        : m_codec(codec), m_width(width), m_height(height), m_encoding(encoding)
    {
        if (width <= 0 || height <= 0 || width > kLongestSide || height > kLongestSide)
            throw std::runtime_error("JPEG encode: the image size is out of range");
        // Every pixel is written before it is read: no need to clear them first.
        m_pixels = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(width) * height);
    }

    void write(const std::uint32_t* rows, int count) override
    {
        if (count < 0 || count > m_height - m_rows)
            throw std::runtime_error("JPEG encode: more rows than the page has");
        std::copy_n(rows, std::size_t(count) * m_width,
                    m_pixels.get() + std::size_t(m_rows) * m_width);
        m_rows += count;
    }

    std::vector<unsigned char> finish() override
    {
        if (m_rows != m_height)
            throw std::runtime_error("JPEG encode: the page's rows are incomplete");
        return m_codec.encodePage(m_pixels.get(), m_width, m_height, m_encoding, {});
    }

private:
    const JpegCodec& m_codec;
    int m_width, m_height;
    PageEncoding m_encoding;
    std::unique_ptr<std::uint32_t[]> m_pixels;
    int m_rows = 0;
};

} // namespace

std::unique_ptr<JpegCodec::PageStream> JpegCodec::startPage(int width, int height,
                                                            const PageEncoding& encoding) const
{
    return std::make_unique<WholePageStream>(*this, width, height, encoding);
}

std::vector<unsigned char> JpegCodec::encodeRgb32(const std::uint32_t* pixels, int width,
                                                  int height, int quality,
                                                  const RowsRead& rowsRead) const
{
    const RgbImage rgb = rgbOfRgb32(pixels, width, height);
    if (rowsRead && height > 0)
        rowsRead(0, height);
    return encode(rgb, quality);
}

std::vector<unsigned char> JpegCodec::encodeWith(const RgbImage& image,
                                                 const PageEncoding& encoding) const
{
    if (!encoding.plain())
        throw std::runtime_error("JPEG: this codec writes colour pages without a density only");
    return encode(image, encoding.quality);
}

std::vector<unsigned char> JpegCodec::encodePage(const std::uint32_t* pixels, int width, int height,
                                                 const PageEncoding& encoding,
                                                 const RowsRead& rowsRead) const
{
    if (encoding.plain())
        return encodeRgb32(pixels, width, height, encoding.quality, rowsRead);
    const RgbImage rgb = rgbOfRgb32(pixels, width, height);
    if (rowsRead && height > 0)
        rowsRead(0, height);
    return encodeWith(rgb, encoding);
}

RgbImage decodeFile(const JpegCodec& codec, const std::string& path)
{
    std::string bytes, reason;
    if (!readRegularFile(path, bytes, nullptr, &reason))
        throw std::runtime_error("Unable to read " + path + ": " + reason);
    try {
        return codec.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace app
