#include "app/core/station/scan_negotiation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace app::capture {
namespace {

using twain::crSuccess;
using twain::rcGet;
using twain::rcGetCurrent;

TW_UINT16 pixelTypeOf(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Gray:
        return TWPT_GRAY;
    case ColourMode::BlackWhite:
        return TWPT_BW;
    case ColourMode::Colour:
        break;
    }
    return TWPT_RGB;
}

std::optional<ColourMode> modeOf(double pixelType)
{
    if (pixelType == TWPT_RGB)
        return ColourMode::Colour;
    if (pixelType == TWPT_GRAY)
        return ColourMode::Gray;
    if (pixelType == TWPT_BW)
        return ColourMode::BlackWhite;
    return std::nullopt;
}

TW_UINT16 sizeCodeOf(Paper paper)
{
    switch (paper) {
    case Paper::A5:
        return TWSS_A5;
    case Paper::Letter:
        return TWSS_USLETTER;
    case Paper::Legal:
        return TWSS_USLEGAL;
    case Paper::A4:
        break;
    }
    return TWSS_A4;
}

std::optional<Paper> paperOf(double code)
{
    if (code == TWSS_A4)
        return Paper::A4;
    if (code == TWSS_A5)
        return Paper::A5;
    if (code == TWSS_USLETTER)
        return Paper::Letter;
    if (code == TWSS_USLEGAL)
        return Paper::Legal;
    return std::nullopt;
}

std::vector<double> supported(twain::TTwainSource& source, TW_UINT16 cap)
{
    std::vector<double> values;
    double current = 0;
    if (source.ReadValues(cap, rcGet, values, current) != crSuccess)
        values.clear();
    return values;
}

std::optional<double> current(twain::TTwainSource& source, TW_UINT16 cap)
{
    std::vector<double> values;
    double value = 0;
    if (source.ReadValues(cap, rcGetCurrent, values, value) != crSuccess)
        return std::nullopt;
    return value;
}

TW_UINT32 fix32Item(double value)
{
    const TW_FIX32 fix = DoubleToFix32(value);
    TW_UINT32 item = 0;
    std::memcpy(&item, &fix, sizeof fix);
    return item;
}

void setBool(twain::TTwainSource& source, TW_UINT16 cap, bool on)
{
    source.SetCapability(cap, TWTY_BOOL, on ? 1 : 0);
}

// The mode asked for, else the nearest the source has: grey stands in for
// either of the others before colour and black-and-white stand in for each
// other.
std::optional<TW_UINT16> nearestPixelType(ColourMode asked, const std::vector<double>& offered)
{
    const TW_UINT16 wanted = pixelTypeOf(asked);
    std::vector<TW_UINT16> order{wanted, TWPT_GRAY, TWPT_RGB, TWPT_BW};
    for (const TW_UINT16 type : order)
        if (std::find(offered.begin(), offered.end(), type) != offered.end())
            return type;
    return std::nullopt;
}

} // namespace

AppliedSettings negotiateScanSettings(twain::TTwainSource& source, const ScanOptions& asked)
{
    AppliedSettings applied;
    if (asked.source) {
        const bool feeder = *asked.source != PaperSource::Flatbed;
        setBool(source, CAP_FEEDERENABLED, feeder);
        if (feeder)
            setBool(source, CAP_DUPLEXENABLED, *asked.source == PaperSource::Duplex);
        const auto feederOn = current(source, CAP_FEEDERENABLED);
        const auto duplexOn = current(source, CAP_DUPLEXENABLED);
        if (feederOn)
            applied.source = *feederOn == 0               ? PaperSource::Flatbed
                             : duplexOn && *duplexOn != 0 ? PaperSource::Duplex
                                                          : PaperSource::Feeder;
    }
    if (asked.mode) {
        const std::vector<double> offered = supported(source, ICAP_PIXELTYPE);
        const auto type = offered.empty() ? std::optional<TW_UINT16>(pixelTypeOf(*asked.mode))
                                          : nearestPixelType(*asked.mode, offered);
        if (type)
            source.SetCapability(ICAP_PIXELTYPE, TWTY_UINT16, *type);
        if (const auto now = current(source, ICAP_PIXELTYPE))
            applied.mode = modeOf(*now);
    }
    if (asked.resolution) {
        // Resolutions are counted in the source's unit: inches, where it lets us choose.
        source.SetCapability(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES);
        const std::vector<double> offered = supported(source, ICAP_XRESOLUTION);
        double wanted = *asked.resolution;
        if (!offered.empty())
            wanted = *std::min_element(offered.begin(), offered.end(), [&](double a, double b) {
                return std::abs(a - *asked.resolution) < std::abs(b - *asked.resolution);
            });
        source.SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, fix32Item(wanted));
        source.SetCapability(ICAP_YRESOLUTION, TWTY_FIX32, fix32Item(wanted));
        if (const auto now = current(source, ICAP_XRESOLUTION))
            applied.resolution = static_cast<int>(std::lround(*now));
    }
    if (asked.paper) {
        const std::vector<double> offered = supported(source, ICAP_SUPPORTEDSIZES);
        const TW_UINT16 code = sizeCodeOf(*asked.paper);
        // A size the source does not list is not asked: it keeps its own.
        if (offered.empty() || std::find(offered.begin(), offered.end(), code) != offered.end())
            source.SetCapability(ICAP_SUPPORTEDSIZES, TWTY_UINT16, code);
        if (const auto now = current(source, ICAP_SUPPORTEDSIZES))
            applied.paper = paperOf(*now);
    }
    return applied;
}

} // namespace app::capture
