/*
 * Turns a scanned image into JPEG bytes in two steps: toRgb brings any pixel format to tightly
 * packed RGB rows, and encodePage compresses them.
 */
#include "app/capture/page_encoding.h"

#include <cstring>
#include <stdexcept>

namespace app::capture {

app::jpeg::RgbImage toRgb(const QImage& image)
{
    if (image.isNull())
        throw std::runtime_error("The scanner delivered an empty page");
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        throw std::runtime_error("Not enough memory for the scanned page");

    app::jpeg::RgbImage page;
    page.width = rgb.width();
    page.height = rgb.height();
    // Three bytes per pixel without padding: a row 5 pixels wide takes 15 bytes here but 16 in the
    // QImage, hence the copy row by row.
    const auto rowBytes = static_cast<std::size_t>(page.width) * 3;
    page.rgb.resize(rowBytes * static_cast<std::size_t>(page.height));
    // QImage pads its rows to four bytes; the encoder takes them packed.
    for (int y = 0; y < page.height; ++y)
        std::memcpy(page.rgb.data() + rowBytes * static_cast<std::size_t>(y), rgb.constScanLine(y),
                    rowBytes);
    return page;
}

std::vector<unsigned char> encodePage(const QImage& image)
{
    return app::jpeg::encode(toRgb(image), 90);
}

} // namespace app::capture
