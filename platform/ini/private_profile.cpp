#include "platform/ini/private_profile.h"

#include "platform/ini/atomic_file.h"

// Narrow strings only: the file is read and written as bytes, like the ANSI
// profile functions; no wide-character converter is needed.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace platform::ini {
namespace {

// Sections and keys compare without regard to case, as on Windows; a repeated
// key keeps its first value.
std::unique_ptr<CSimpleIniA> parse(std::string_view bytes)
{
    auto ini = std::make_unique<CSimpleIniA>(/*utf8 (drops a BOM)*/ true, /*multiKey*/ false,
                                             /*multiLine*/ false);
    ini->SetSpaces(false);
    if (!bytes.empty() && ini->LoadData(bytes.data(), bytes.size()) < 0)
        return nullptr;
    return ini;
}

std::string clipped(std::string value, std::size_t maxChars)
{
    if (value.size() > maxChars)
        value.resize(maxChars);
    return value;
}

// A link to the settings file is written through, as the system functions do.
std::string resolvedForWriting(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

std::string profileStringFromBytes(std::string_view fileBytes, const std::string& section,
                                   const std::string& key, const std::string& defaultValue,
                                   std::size_t maxChars)
{
    const auto ini = parse(fileBytes);
    const char* value = ini ? ini->GetValue(section.c_str(), key.c_str(), nullptr) : nullptr;
    return clipped(value ? std::string(value) : defaultValue, maxChars);
}

std::string getPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path,
                                    std::size_t maxChars)
{
    std::string bytes;
    if (!readRegularFile(path, bytes))
        return clipped(defaultValue, maxChars);
    return profileStringFromBytes(bytes, section, key, defaultValue, maxChars);
}

bool setProfileStringInBytes(std::string_view fileBytes, const std::string& section,
                             const std::string& key, const std::string& value, std::string& out)
{
    const auto ini = parse(fileBytes);
    if (!ini)
        return false;
    if (ini->SetValue(section.c_str(), key.c_str(), value.c_str()) < 0)
        return false;
    out.clear();
    return ini->Save(out, /*addSignature*/ false) >= 0;
}

bool writePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    const std::string target = resolvedForWriting(path);
    std::string bytes;
    bool missing = false;
    if (!readRegularFile(target, bytes, &missing) && !missing)
        return false;
    std::string updated;
    if (!setProfileStringInBytes(bytes, section, key, value, updated))
        return false;
    return replaceFileAtomically(target, updated, 0666);
}

} // namespace platform::ini
