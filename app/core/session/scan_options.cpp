#include "app/core/session/scan_options.h"

#include <array>
#include <charconv>
#include <utility>

namespace app {
namespace {

template <class T, std::size_t N>
std::optional<T> pick(std::string_view name, std::string_view value,
                      const std::array<std::pair<const char*, T>, N>& choices, const char* expected)
{
    if (value.empty())
        return std::nullopt;
    for (const auto& [text, choice] : choices)
        if (value == text)
            return choice;
    throw BadScanOption(std::string(name) + ": expected " + expected);
}

std::optional<int> number(std::string_view name, std::string_view value, int low, int high)
{
    if (value.empty())
        return std::nullopt;
    int parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (ec != std::errc() || end != value.data() + value.size() || parsed < low || parsed > high)
        throw BadScanOption(std::string(name) + ": expected a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high));
    return parsed;
}

constexpr std::array<std::pair<const char*, ColourMode>, 3> kModes{
    {{"color", ColourMode::Colour}, {"gray", ColourMode::Gray}, {"bw", ColourMode::BlackWhite}}};
constexpr std::array<std::pair<const char*, PaperSource>, 3> kSources{
    {{"flatbed", PaperSource::Flatbed},
     {"feeder", PaperSource::Feeder},
     {"duplex", PaperSource::Duplex}}};
constexpr std::array<std::pair<const char*, Paper>, 4> kPapers{
    {{"a4", Paper::A4}, {"a5", Paper::A5}, {"letter", Paper::Letter}, {"legal", Paper::Legal}}};
constexpr std::array<std::pair<const char*, SendFormat>, 2> kFormats{
    {{"jpeg", SendFormat::Jpeg}, {"pdf", SendFormat::Pdf}}};
constexpr std::array<std::pair<const char*, bool>, 2> kFlags{{{"0", false}, {"1", true}}};

template <class T, std::size_t N>
const char* nameIn(T value, const std::array<std::pair<const char*, T>, N>& choices)
{
    for (const auto& [text, choice] : choices)
        if (choice == value)
            return text;
    return "";
}

} // namespace

bool ScanOptions::any() const
{
    return asksScanner() || showUi || quality || format != SendFormat::Jpeg || batch;
}

bool ScanOptions::asksScanner() const
{
    return resolution || mode || source || paper;
}

int ScanOptions::jpegQuality() const
{
    return quality.value_or(90);
}

ScanOptions parseScanOptions(const std::function<std::string(std::string_view name)>& valueOf)
{
    ScanOptions options;
    options.resolution =
        number("resolution", valueOf("resolution"), kMinResolution, kMaxResolution);
    options.mode = pick("mode", valueOf("mode"), kModes, "color, gray or bw");
    options.source = pick("source", valueOf("source"), kSources, "flatbed, feeder or duplex");
    options.paper = pick("paper", valueOf("paper"), kPapers, "a4, a5, letter or legal");
    options.showUi = pick("ui", valueOf("ui"), kFlags, "0 or 1");
    options.quality = number("quality", valueOf("quality"), kMinQuality, kMaxQuality);
    options.format =
        pick("format", valueOf("format"), kFormats, "jpeg or pdf").value_or(SendFormat::Jpeg);
    options.batch = pick("batch", valueOf("batch"), kFlags, "0 or 1").value_or(false);
    return options;
}

const char* nameOf(ColourMode mode)
{
    return nameIn(mode, kModes);
}

const char* nameOf(PaperSource source)
{
    return nameIn(source, kSources);
}

const char* nameOf(Paper paper)
{
    return nameIn(paper, kPapers);
}

const char* nameOf(SendFormat format)
{
    return nameIn(format, kFormats);
}

PaperSize sizeOf(Paper paper)
{
    switch (paper) {
    case Paper::A4:
        return {210, 297};
    case Paper::A5:
        return {148, 210};
    case Paper::Letter:
        return {215.9, 279.4};
    case Paper::Legal:
        return {215.9, 355.6};
    }
    return {210, 297};
}

} // namespace app
