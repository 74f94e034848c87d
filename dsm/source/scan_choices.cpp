#include "dsm/source/scan_choices.h"

// Debian's SimpleIni is built with the ICU converter; its header must be read
// the same way. Only the narrow (byte) variant is used.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <unistd.h>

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

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// A temporary file beside `path`, flushed, then renamed over it: a crash or a
// full disk never leaves a cut file.
bool replaceFile(const std::string& path, const std::string& bytes)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        ok = wrote > 0;
        done += ok ? static_cast<std::size_t>(wrote) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

std::unique_ptr<CSimpleIniA> parsed(const std::string& bytes)
{
    auto ini = std::make_unique<CSimpleIniA>(/*utf8*/ true, /*multiKey*/ false,
                                             /*multiLine*/ false);
    ini->SetSpaces(false);
    if (!bytes.empty() && ini->LoadData(bytes.data(), bytes.size()) < 0)
        return nullptr;
    return ini;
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
    if (path.empty() || !readFile(path, bytes))
        return choices;
    const std::unique_ptr<CSimpleIniA> ini = parsed(bytes);
    if (!ini)
        return choices;
    // A hand-written file may name the section as the device is named.
    std::string section = sectionOf(device);
    if (ini->GetSectionSize(section.c_str()) < 0)
        section = device;
    const auto value = [&](const char* key) {
        return std::string(ini->GetValue(section.c_str(), key, ""));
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
    std::error_code error;
    if (std::filesystem::exists(path, error) && !readFile(path, bytes))
        return false;
    std::filesystem::create_directories(folder(), error);
    // A file we cannot parse is not ours to rewrite.
    const std::unique_ptr<CSimpleIniA> ini = parsed(bytes);
    if (!ini)
        return false;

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
    for (const auto& [key, value] : values)
        if (ini->SetValue(section.c_str(), key, value.c_str()) < 0)
            return false;
    std::string out;
    return ini->Save(out) >= 0 && replaceFile(path, out);
}

} // namespace dsm
