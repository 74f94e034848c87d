// JPEG page files through libjpeg-turbo's IJG API.
#pragma once

#include <string>
#include <vector>

namespace app::jpeg {

// 24-bit RGB, top-down, rows packed (width * 3 bytes each).
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Library defaults, then the given quality with baseline tables forced: colour
// (YCbCr), sequential, not progressive. Throws std::runtime_error for an image
// whose size does not match its pixels or that JPEG cannot hold.
std::vector<unsigned char> encode(const RgbImage& image, int quality = 90);

// Full-size decode to RGB (grayscale pages are expanded). Corrupt or truncated
// input, and any libjpeg warning about the data, throw std::runtime_error.
RgbImage decode(const std::vector<unsigned char>& jpegBytes);

// Reads and decodes a file; throws std::runtime_error naming the file.
RgbImage decodeFile(const std::string& path);

} // namespace app::jpeg
