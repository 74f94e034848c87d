// One PDF holding the session's pages in order: each page file's JPEG bytes
// are embedded as they are (DCTDecode), never encoded again, on a page whose
// size follows from the picture's resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::upload {

// What a JPEG stream says of itself: the size and components of its frame,
// and its JFIF density in dots per inch (0 when it names none).
struct JpegFacts
{
    int width = 0, height = 0, components = 0;
    double xDpi = 0, yDpi = 0;
};

// Reads the markers up to the first frame header; nothing when the bytes are
// not a JPEG stream with a frame of 1 or 3 components.
std::optional<JpegFacts> readJpegFacts(std::string_view bytes);

// Writes the PDF of `pages` (JPEG files) to `path`, replacing it. A page
// without a density is taken at `fallbackDpi`. Throws std::runtime_error
// naming the page that cannot be read or is no JPEG, or the file that
// cannot be written; `path` is then left out.
void writePdf(const std::vector<std::string>& pages, const std::string& path, double fallbackDpi);

} // namespace app::upload
