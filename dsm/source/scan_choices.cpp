#include "dsm/source/scan_choices.h"

#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dsm {

namespace {

std::string folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/veltorscan";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/veltorscan";
    return {};
}

// Device names hold ":", "/", "[" and spaces: none may reach the INI syntax.
std::string sectionOf(const std::string& device)
{
    std::string section;
    for (const char c : device) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' ||
                           byte == '.';
        if (plain) {
            section += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            section += hex;
        }
    }
    return section;
}

std::optional<double> numberOf(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string textOf(double value)
{
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

} // namespace

std::string scanChoicesPath()
{
    const std::string dir = folder();
    return dir.empty() ? std::string() : dir + "/sources.ini";
}

ScanChoices loadScanChoices(const std::string& device)
{
    ScanChoices choices;
    const std::string path = scanChoicesPath();
    std::string bytes;
    if (path.empty() || !platform::readRegularFile(path, bytes))
        return choices;
    const std::string section = sectionOf(device);
    const auto value = [&](const char* key) {
        return platform::ini::profileStringFromBytes(bytes, section, key, "");
    };
    choices.mode = value("mode");
    choices.source = value("source");
    choices.pageSize = value("pagesize");
    const std::optional<double> dpi = numberOf(value("resolution"));
    choices.resolution = dpi && *dpi >= 1 && *dpi <= 100000 ? static_cast<int>(*dpi) : 0;
    choices.brightness = numberOf(value("brightness"));
    choices.contrast = numberOf(value("contrast"));
    choices.discardBlank = value("discardblank") == "1";
    return choices;
}

bool saveScanChoices(const std::string& device, const ScanChoices& choices)
{
    const std::string path = scanChoicesPath();
    if (path.empty())
        return false;
    std::string bytes;
    bool missing = false;
    if (!platform::readRegularFile(path, bytes, &missing) && !missing)
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(folder(), ignored);

    const std::string section = sectionOf(device);
    const std::pair<const char*, std::string> values[] = {
        {"mode", choices.mode},
        {"resolution", std::to_string(choices.resolution)},
        {"source", choices.source},
        {"pagesize", choices.pageSize},
        {"brightness", choices.brightness ? textOf(*choices.brightness) : std::string()},
        {"contrast", choices.contrast ? textOf(*choices.contrast) : std::string()},
        {"discardblank", choices.discardBlank ? "1" : "0"},
    };
    for (const auto& [key, value] : values) {
        std::string edited;
        if (!platform::ini::setProfileStringInBytes(bytes, section, key, value, edited))
            return false;
        bytes = std::move(edited);
    }
    return platform::replaceFileAtomically(path, bytes);
}

} // namespace dsm
