#include "app/core/imaging/jpeg_codec.h"

#include "app/core/files/atomic_file.h"
#include "app/core/imaging/page_pixels.h"

#include <stdexcept>

namespace app {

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
