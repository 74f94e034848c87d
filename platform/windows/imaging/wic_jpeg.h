// JPEG page files through the Windows Imaging Component: the Windows side of
// the core's JPEG seam. Baseline colour JPEG at the quality asked for; decode
// to RGB at full size.
#pragma once

#include "app/core/imaging/jpeg_codec.h"

struct IPropertyBag2;

namespace platform {

// Puts the encoding's quality into the options of a WIC JPEG frame, as the
// codec does before the frame starts. Throws std::runtime_error when the
// options refuse it.
void writeJpegFrameOptions(IPropertyBag2& options, const app::PageEncoding& encoding);

class WicJpegCodec : public app::JpegCodec
{
public:
    // Throws std::runtime_error when WIC cannot encode (bad image size,
    // pixels that do not match it, a failing codec).
    std::vector<unsigned char> encode(const app::RgbImage& image, int quality) const override;
    // One component (8-bit grey) and the resolution as asked.
    std::vector<unsigned char> encodeWith(const app::RgbImage& image,
                                          const app::PageEncoding& encoding) const override;
    // Throws std::runtime_error for data WIC cannot decode as an image.
    app::RgbImage decode(const unsigned char* data, std::size_t size) const override;
};

} // namespace platform
