#include "app/core/settings/settings.h"

#include "app/core/files/file_system.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace app::settings {
namespace {

constexpr const char* kSection = "config";
constexpr const char* kShowUi = "showui";
constexpr const char* kSelectDevice = "seldevice";
constexpr const char* kOrigins = "origins";
const std::string kFileName = "VeltorScanner.ini";

bool readTicked(const PrivateProfile& profile, const std::string& path, const char* key)
{
    const auto value = parseProfileInt(profile.getString(kSection, key, "0", path));
    return value.value_or(0) != 0;
}

void writeTicked(PrivateProfile& profile, const std::string& path, const char* key, bool ticked)
{
    if (path.empty() || !profile.writeString(kSection, key, ticked ? "1" : "0", path))
        throw std::runtime_error("Unable to write to " + (path.empty() ? kFileName : path));
}

} // namespace

std::string settingsFilePath(const std::string& documentsFolder, const std::string& homeFolder)
{
    // Never "/VeltorScanner.ini": a file in the root folder cannot be written,
    // and then no close could go through.
    const std::string& folder = documentsFolder.empty() ? homeFolder : documentsFolder;
    if (folder.empty())
        return {};
    return (isFolderSeparator(folder.back()) ? folder : folder + kFolderSeparator) + kFileName;
}

std::optional<std::int32_t> parseProfileInt(std::string_view text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Eight hex digits fill the 32 bits; the bit pattern is the signed value.
        std::uint32_t bits = 0;
        const auto [end, ec] = std::from_chars(first + 2, last, bits, 16);
        if (ec != std::errc() || end != last)
            return std::nullopt;
        return static_cast<std::int32_t>(bits);
    }
    // One optional sign, then digits only; from_chars itself takes "-" but not "+".
    const bool negative = first != last && *first == '-';
    if (first != last && (*first == '+' || *first == '-'))
        ++first;
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(first, last, magnitude, 10);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

Options readOptions(const PrivateProfile& profile, const std::string& path)
{
    Options options;
    if (path.empty())
        return options;
    options.showUi = readTicked(profile, path, kShowUi);
    options.selectDevice = readTicked(profile, path, kSelectDevice);
    return options;
}

OriginSetting readOrigins(const PrivateProfile& profile, const std::string& path)
{
    OriginSetting setting;
    setting.where = path;
    if (path.empty())
        return setting;
    if (!profile.readable(path)) {
        setting.state = OriginSetting::State::Unreadable;
        return setting;
    }
    // A default no list holds tells a missing key from a blank one (not a
    // space: the Windows functions cut trailing blanks off a default).
    constexpr const char* kAbsent = "\x01";
    setting.text = profile.getString(kSection, kOrigins, kAbsent, path);
    if (setting.text == kAbsent)
        setting.text.clear();
    else
        setting.state = OriginSetting::State::Set;
    return setting;
}

void writeOptions(PrivateProfile& profile, const std::string& path, const Options& options)
{
    writeTicked(profile, path, kShowUi, options.showUi);
    writeTicked(profile, path, kSelectDevice, options.selectDevice);
}

} // namespace app::settings
