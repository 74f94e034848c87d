// The settings file's seam: the private-profile INI functions of the platform
// ("key=value" lines, sections and keys compared without regard to case).
#pragma once

#include <string>

namespace app::settings {

class PrivateProfile
{
public:
    virtual ~PrivateProfile() = default;

    // The value of `key` in `section` of the file at `path`, at most 2047
    // characters; `defaultValue` when the file, section or key is missing or
    // unreadable. Never fails.
    virtual std::string getString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue,
                                  const std::string& path) const = 0;

    // False when a file exists at `path` but cannot be read (what it says is
    // unknown); true when it can be read or is missing.
    virtual bool readable(const std::string& path) const = 0;

    // Sets `key` in `section`, creating file and section when missing and
    // replacing an existing value in place; everything else in the file stays.
    // False when the file cannot be written (it is then unchanged).
    virtual bool writeString(const std::string& section, const std::string& key,
                             const std::string& value, const std::string& path) = 0;
};

} // namespace app::settings
