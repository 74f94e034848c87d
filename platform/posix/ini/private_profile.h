// The private-profile INI functions of Windows, over SimpleIni: "key=value"
// lines without spaces, sections and keys compared without regard to case.
// The Linux side of the core's settings seam. No Qt.
#pragma once

#include "app/core/settings/private_profile.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ini {

// Longest value handed back, as with a 2048-byte buffer on Windows.
constexpr std::size_t kMaxValueChars = 2047;

// The value of `key` in `section` of the file at `path`, at most `maxChars`
// characters; `defaultValue` when the file, section or key is missing or the
// file is not a readable regular file. Never fails.
std::string getPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path,
                                    std::size_t maxChars = kMaxValueChars);

// What stands at a settings file's place: nothing (below a file, too), a
// regular file, read into `bytes`, or something that cannot be read as one.
enum class SettingsFile { Missing, Read, Unreadable };
SettingsFile readSettingsFile(const std::string& path, std::string& bytes);

// False when something is at `path` that cannot be read as a regular file.
bool isReadableOrMissing(const std::string& path);

// The same lookup in file bytes already read.
std::string profileStringFromBytes(std::string_view fileBytes, const std::string& section,
                                   const std::string& key, const std::string& defaultValue,
                                   std::size_t maxChars = kMaxValueChars);

// Sets `key` in `section` (creating file and section when missing; an existing
// value is replaced in place; every other section, key and comment stays), then
// writes the whole file to a temporary name in its folder, flushes it and renames
// it into place. False when the file cannot be read or written; the old file is
// then unchanged.
bool writePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

// The same edit on file bytes: the new file's text, or false when the bytes
// cannot be parsed.
bool setProfileStringInBytes(std::string_view fileBytes, const std::string& section,
                             const std::string& key, const std::string& value, std::string& out);

} // namespace platform::ini

namespace platform {

class SimpleIniProfile : public app::settings::PrivateProfile
{
public:
    std::string getString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& path) const override
    {
        return ini::getPrivateProfileString(section, key, defaultValue, path);
    }
    bool readable(const std::string& path) const override { return ini::isReadableOrMissing(path); }
    bool writeString(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& path) override
    {
        return ini::writePrivateProfileString(section, key, value, path);
    }
};

} // namespace platform
