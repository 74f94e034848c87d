// The JPEG seam: page files are baseline colour JPEG (libjpeg-turbo on Linux,
// the system's codec on Windows).
#pragma once

#include "app/core/imaging/rgb_image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace app {

// The quality of every page file.
inline constexpr int kPageQuality = 90;

// How a page is encoded when its web page asked for settings of its own.
struct PageEncoding
{
    int quality = kPageQuality;
    bool gray = false;   // one component (from the red channel)
    int dotsPerInch = 0; // written as the JFIF density; 0 keeps the library's default
    // Exactly what encode() and encodeRgb32() make.
    bool plain() const { return !gray && dotsPerInch <= 0; }
};

class JpegCodec
{
public:
    virtual ~JpegCodec() = default;

    // Library defaults, then `quality` with baseline tables forced: colour
    // (YCbCr), sequential, not progressive. Throws std::runtime_error for an
    // image whose size does not match its pixels or that JPEG cannot hold.
    virtual std::vector<unsigned char> encode(const RgbImage& image, int quality) const = 0;

    // Told of each band of rows [first, first + count) once the encoder has
    // read it, in order; must not throw.
    using RowsRead = std::function<void(int first, int count)>;

    // The same stream as encode() gives for the same pixels in RGB, read from
    // 32-bit pixels 0xXXRRGGBB (rows top-down, no padding), as a scanned page
    // arrives: a codec that reads them as they are overrides this to save a
    // page-sized copy; this one converts them to RGB first. `rowsRead` (may
    // be empty) lets the caller work on the rows while they are at hand.
    // Throws as encode().
    virtual std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width,
                                                   int height, int quality,
                                                   const RowsRead& rowsRead) const;

    // encode() for a plain encoding; otherwise one component and/or the
    // density as asked. The base class only does the plain one (it throws for
    // the rest); both platforms' codecs do all.
    virtual std::vector<unsigned char> encodeWith(const RgbImage& image,
                                                  const PageEncoding& encoding) const;

    // encodeRgb32() for a plain encoding; otherwise encodeWith() of the same
    // pixels (`rowsRead` then hears of all rows before the encoding).
    std::vector<unsigned char> encodePage(const std::uint32_t* pixels, int width, int height,
                                          const PageEncoding& encoding,
                                          const RowsRead& rowsRead) const;

    // Full-size decode to RGB (grayscale expanded), with `gray` and
    // `dotsPerInch` as the file says where the codec reads them. Corrupt or
    // truncated data throws std::runtime_error.
    virtual RgbImage decode(const unsigned char* data, std::size_t size) const = 0;
};

// Reads and decodes a page file; throws std::runtime_error naming the file
// ("Unable to read <path>: <reason>" when it cannot be read).
RgbImage decodeFile(const JpegCodec& codec, const std::string& path);

} // namespace app
