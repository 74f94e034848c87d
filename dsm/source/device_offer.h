// What a device offers the source's window (sources with their paper sizes,
// modes, resolutions, brightness and contrast), how wanted choices are
// fitted to it, and how they are set on the device. Options the window does
// not show are never touched: they keep the device's defaults.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/source/scan_choices.h"

#include <optional>
#include <string>
#include <vector>

namespace dsm {

struct SourceOffer
{
    std::string value; // of the "source" option; empty for a device without one
    bool feeder = false;
    std::vector<std::string> paperSizes; // keys that fit this source's area
};

struct DeviceOffer
{
    std::vector<SourceOffer> sources; // never empty
    std::vector<std::string> modes;
    std::vector<int> resolutions;
    std::optional<NumberRange> brightness;
    std::optional<NumberRange> contrast;
};

// Reads each source's area by selecting it; the device's source is as before
// afterwards.
DeviceOffer offerOf(ScanDevice& device);

// `wanted`, with every value the device does not offer replaced: colour (or
// the device's mode), the first source, the whole area, the resolution
// nearest to the wanted one or to 300 dpi, brightness and contrast clamped
// into their ranges.
ScanChoices fitChoices(const DeviceOffer& offer, const ScanChoices& wanted,
                       const ScanDevice& device);

// What a scan with the applied choices needs to know.
struct ScanSettings
{
    double dotsPerInch = 0;
    bool feeder = false;
    bool discardBlank = false; // feeder scans only
};

// Sets the choices on the device: source and mode first (they change what
// the others allow), then resolution, area, brightness and contrast.
ScanSettings applyChoices(ScanDevice& device, const ScanChoices& choices);

} // namespace dsm
