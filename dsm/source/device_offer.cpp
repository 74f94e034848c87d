#include "dsm/source/device_offer.h"

#include "dsm/source/choice_labels.h"
#include "dsm/source/page_sizes.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dsm {

namespace {

std::vector<std::string> textChoices(const ScanDevice& device, const char* name)
{
    const std::optional<OptionInfo> info = device.option(name);
    return info && info->text ? info->texts : std::vector<std::string>{};
}

// Resolutions to offer: the device's list, or common values inside its range.
std::vector<int> resolutionChoices(const ScanDevice& device)
{
    std::vector<int> choices;
    const std::optional<OptionInfo> info = device.option(SANE_NAME_SCAN_RESOLUTION);
    if (!info || info->text)
        return choices;
    const auto dpi = [](double v) { return static_cast<int>(std::lround(v)); };
    if (!info->numbers.empty()) {
        for (double v : info->numbers)
            choices.push_back(dpi(v));
    } else if (info->range) {
        const int low = dpi(info->range->min);
        const int high = dpi(info->range->max);
        for (int common : {25, 50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400})
            if (common >= low && common <= high)
                choices.push_back(common);
        if (choices.empty()) {
            choices.push_back(std::max(low, 1));
            if (high > low)
                choices.push_back(high);
        }
    }
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    choices.erase(std::remove_if(choices.begin(), choices.end(), [](int v) { return v <= 0; }),
                  choices.end());
    return choices;
}

// The lowest or highest value an edge option takes.
std::optional<double> edge(const std::optional<OptionInfo>& info, bool low)
{
    if (!info || info->text || info->unit != OptionUnit::Millimetre)
        return std::nullopt;
    if (info->range)
        return low ? info->range->min : info->range->max;
    if (info->numbers.empty())
        return std::nullopt;
    const auto [least, most] = std::minmax_element(info->numbers.begin(), info->numbers.end());
    return low ? *least : *most;
}

// The area of the device's current source, when it is given in millimetres.
std::optional<ScanArea> scanArea(const ScanDevice& device)
{
    const auto left = edge(device.option(SANE_NAME_SCAN_TL_X), true);
    const auto top = edge(device.option(SANE_NAME_SCAN_TL_Y), true);
    const auto right = edge(device.option(SANE_NAME_SCAN_BR_X), false);
    const auto bottom = edge(device.option(SANE_NAME_SCAN_BR_Y), false);
    if (!left || !top || !right || !bottom || *right <= *left || *bottom <= *top)
        return std::nullopt;
    return ScanArea{*left, *top, *right, *bottom};
}

// Sets each edge to the lowest or highest value it takes (any unit).
void setWholeArea(ScanDevice& device)
{
    const std::pair<const char*, bool> edges[] = {{SANE_NAME_SCAN_TL_X, true},
                                                  {SANE_NAME_SCAN_TL_Y, true},
                                                  {SANE_NAME_SCAN_BR_X, false},
                                                  {SANE_NAME_SCAN_BR_Y, false}};
    for (const auto& [name, low] : edges) {
        const std::optional<OptionInfo> info = device.option(name);
        if (!info || info->text)
            continue;
        if (info->range)
            device.setNumber(name, low ? info->range->min : info->range->max);
        else if (!info->numbers.empty())
            device.setNumber(name,
                             low ? *std::min_element(info->numbers.begin(), info->numbers.end())
                                 : *std::max_element(info->numbers.begin(), info->numbers.end()));
    }
}

std::optional<NumberRange> adjustment(const ScanDevice& device, const char* name)
{
    const std::optional<OptionInfo> info = device.option(name);
    if (!info || info->text || !info->settable || !info->range ||
        info->range->max <= info->range->min)
        return std::nullopt;
    return info->range;
}

} // namespace

DeviceOffer offerOf(ScanDevice& device)
{
    DeviceOffer offer;
    offer.modes = textChoices(device, SANE_NAME_SCAN_MODE);
    offer.resolutions = resolutionChoices(device);
    offer.brightness = adjustment(device, SANE_NAME_BRIGHTNESS);
    offer.contrast = adjustment(device, SANE_NAME_CONTRAST);

    const auto sizesHere = [&device] {
        const std::optional<ScanArea> area = scanArea(device);
        return area ? paperSizesFor(*area) : std::vector<std::string>{};
    };
    const std::vector<std::string> sources = textChoices(device, SANE_NAME_SCAN_SOURCE);
    if (sources.empty()) {
        offer.sources.push_back({"", false, sizesHere()});
        return offer;
    }
    const std::optional<std::string> before = device.text(SANE_NAME_SCAN_SOURCE);
    for (const std::string& source : sources) {
        // A source the device does not let us select keeps the current area.
        device.setText(SANE_NAME_SCAN_SOURCE, source);
        offer.sources.push_back({source, isFeederSource(source), sizesHere()});
    }
    if (before)
        device.setText(SANE_NAME_SCAN_SOURCE, *before);
    return offer;
}

ScanChoices fitChoices(const DeviceOffer& offer, const ScanChoices& wanted,
                       const ScanDevice& device)
{
    ScanChoices choices;
    const auto has = [](const std::vector<std::string>& list, const std::string& value) {
        return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
    };

    if (has(offer.modes, wanted.mode)) {
        choices.mode = wanted.mode;
    } else {
        for (const std::string& mode : offer.modes)
            if (modeLabel(mode) == "Color") {
                choices.mode = mode;
                break;
            }
        if (choices.mode.empty())
            choices.mode = device.text(SANE_NAME_SCAN_MODE).value_or("");
    }

    const SourceOffer* source = &offer.sources.front();
    for (const SourceOffer& candidate : offer.sources)
        if (!wanted.source.empty() && candidate.value == wanted.source)
            source = &candidate;
    choices.source = source->value;
    if (has(source->paperSizes, wanted.pageSize))
        choices.pageSize = wanted.pageSize;

    const int target = wanted.resolution > 0 ? wanted.resolution : 300;
    for (int dpi : offer.resolutions)
        if (choices.resolution == 0 ||
            std::abs(dpi - target) < std::abs(choices.resolution - target))
            choices.resolution = dpi;

    const auto clampInto = [](const std::optional<NumberRange>& range,
                              const std::optional<double>& value) -> std::optional<double> {
        if (!range || !value)
            return std::nullopt;
        return std::clamp(*value, range->min, range->max);
    };
    choices.brightness = clampInto(offer.brightness, wanted.brightness);
    choices.contrast = clampInto(offer.contrast, wanted.contrast);
    choices.discardBlank = wanted.discardBlank;
    return choices;
}

ScanSettings applyChoices(ScanDevice& device, const ScanChoices& choices)
{
    if (!choices.source.empty())
        device.setText(SANE_NAME_SCAN_SOURCE, choices.source);
    if (!choices.mode.empty())
        device.setText(SANE_NAME_SCAN_MODE, choices.mode);
    if (choices.resolution > 0)
        device.setNumber(SANE_NAME_SCAN_RESOLUTION, choices.resolution);

    setWholeArea(device);
    if (!choices.pageSize.empty()) {
        const std::optional<ScanArea> whole = scanArea(device);
        if (const auto paper = whole ? areaFor(choices.pageSize, *whole) : std::nullopt) {
            // Bottom-right first: some backends refuse a top-left beyond it.
            device.setNumber(SANE_NAME_SCAN_BR_X, paper->right);
            device.setNumber(SANE_NAME_SCAN_BR_Y, paper->bottom);
            device.setNumber(SANE_NAME_SCAN_TL_X, paper->left);
            device.setNumber(SANE_NAME_SCAN_TL_Y, paper->top);
        }
    }
    if (choices.brightness)
        device.setNumber(SANE_NAME_BRIGHTNESS, *choices.brightness);
    if (choices.contrast)
        device.setNumber(SANE_NAME_CONTRAST, *choices.contrast);

    ScanSettings settings;
    // Backends refuse option reads while scanning: keep what the pages need.
    settings.dotsPerInch = device.number(SANE_NAME_SCAN_RESOLUTION).value_or(choices.resolution);
    settings.feeder = isFeederSource(device.text(SANE_NAME_SCAN_SOURCE).value_or(choices.source));
    settings.discardBlank = choices.discardBlank && settings.feeder;
    return settings;
}

} // namespace dsm
