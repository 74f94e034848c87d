// JPEG page files through libjpeg-turbo's IJG API: the Linux side of the core's
// JPEG seam. No Qt.
#pragma once

#include "app/core/imaging/jpeg_codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::jpeg {

// Library defaults, then the given quality with baseline tables forced: colour
// (YCbCr), sequential, not progressive. Throws std::runtime_error for an image
// whose size does not match its pixels or that JPEG cannot hold.
std::vector<unsigned char> encode(const app::RgbImage& image, int quality = 90);

// The same stream for `width` x `height` pixels 0xXXRRGGBB (rows top-down, no
// padding), read as they are. The caller vouches that they cover the size.
// `rowsRead`: see app::JpegCodec::encodeRgb32.
std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width, int height,
                                       int quality = 90,
                                       const app::JpegCodec::RowsRead& rowsRead = {});

// With one component (the red channel) and/or the JFIF density as asked.
std::vector<unsigned char> encodeWith(const app::RgbImage& image,
                                      const app::PageEncoding& encoding);

// Full-size decode to RGB (grayscale pages are expanded). Corrupt or truncated
// input, and any libjpeg warning about the data, throw std::runtime_error.
app::RgbImage decode(const std::vector<unsigned char>& jpegBytes);

// Reads and decodes a file; throws std::runtime_error naming the file.
app::RgbImage decodeFile(const std::string& path);

} // namespace platform::jpeg

namespace platform {

class LibjpegCodec : public app::JpegCodec
{
public:
    std::vector<unsigned char> encode(const app::RgbImage& image, int quality) const override;
    std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width, int height,
                                           int quality, const RowsRead& rowsRead) const override;
    std::vector<unsigned char> encodeWith(const app::RgbImage& image,
                                          const app::PageEncoding& encoding) const override;
    app::RgbImage decode(const unsigned char* data, std::size_t size) const override;
};

} // namespace platform
