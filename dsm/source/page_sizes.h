// Paper sizes offered in the source's window, mapped onto the device's scan
// area. A size is offered when the area reaches at least 98 % of the paper's
// width and of its height (flatbeds a hair short of A4 still offer it); the
// scan covers the paper from the area's top-left corner, clipped to the area.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dsm {

struct PaperSize
{
    const char* key; // as kept in sources.ini
    double widthMillimetres;
    double heightMillimetres;
};

inline constexpr PaperSize kPaperSizes[] = {
    {"a4", 210.0, 297.0},
    {"a5", 148.0, 210.0},
    {"letter", 215.9, 279.4},
    {"legal", 215.9, 355.6},
};

// The device's scan area in millimetres.
struct ScanArea
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The keys of the sizes that fit `area`, in kPaperSizes' order.
std::vector<std::string> paperSizesFor(const ScanArea& area);

// The part of `area` a paper of `key` covers; the whole area for an empty
// key, nothing for an unknown key or a size that does not fit.
std::optional<ScanArea> areaFor(const std::string& key, const ScanArea& area);

} // namespace dsm
