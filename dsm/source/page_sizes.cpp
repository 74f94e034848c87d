#include "dsm/source/page_sizes.h"

#include <algorithm>

namespace dsm {

namespace {

constexpr double kReach = 0.98;

bool fits(const PaperSize& paper, const ScanArea& area)
{
    return area.right - area.left >= kReach * paper.widthMillimetres &&
           area.bottom - area.top >= kReach * paper.heightMillimetres;
}

} // namespace

std::vector<std::string> paperSizesFor(const ScanArea& area)
{
    std::vector<std::string> keys;
    for (const PaperSize& paper : kPaperSizes)
        if (fits(paper, area))
            keys.emplace_back(paper.key);
    return keys;
}

std::optional<ScanArea> areaFor(const std::string& key, const ScanArea& area)
{
    if (key.empty())
        return area;
    for (const PaperSize& paper : kPaperSizes) {
        if (key != paper.key)
            continue;
        if (!fits(paper, area))
            return std::nullopt;
        return ScanArea{area.left, area.top,
                        std::min(area.right, area.left + paper.widthMillimetres),
                        std::min(area.bottom, area.top + paper.heightMillimetres)};
    }
    return std::nullopt;
}

} // namespace dsm
