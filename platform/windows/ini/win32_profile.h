// The settings seam on Windows: the system's own private-profile INI functions
// (GetPrivateProfileStringA, WritePrivateProfileStringA), which keep every
// other section, key and comment of the file as they are.
#pragma once

#include "app/core/settings/private_profile.h"

namespace platform {

class Win32Profile : public app::settings::PrivateProfile
{
public:
    // At most 2047 characters, as read into a 2048-byte buffer.
    std::string getString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& path) const override;
    bool readable(const std::string& path) const override;
    // Writes the key, then flushes the system's cached copy of the file to disk.
    bool writeString(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& path) override;
};

} // namespace platform
