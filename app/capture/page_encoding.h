// A delivered page as the bytes of its page file.
#pragma once

#include "app/imaging/jpeg.h"

#include <QImage>

#include <vector>

namespace app::capture {

// The page as 24-bit RGB (any alpha dropped). Throws std::runtime_error for a
// null image.
app::jpeg::RgbImage toRgb(const QImage& image);

// The page file's bytes: 24-bit RGB encoded as baseline colour JPEG, quality 90.
std::vector<unsigned char> encodePage(const QImage& image);

} // namespace app::capture
