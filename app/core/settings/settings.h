// The settings file: two options in section "config" of VeltorScanner.ini in
// the user's documents folder, written as "0"/"1" in key=value form.
#pragma once

#include "app/core/settings/origin_setting.h"
#include "app/core/settings/private_profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::settings {

// Where the settings file lives: the documents folder, or the home folder when
// the system knows no documents folder. Empty when neither is known.
std::string settingsFilePath(const std::string& documentsFolder, const std::string& homeFolder);

struct Options
{
    bool showUi = false;       // "showui": "Mostrar interfaz" (CheckBox1)
    bool selectDevice = false; // "seldevice": "Seleccionar disp." (CheckBox2)
    bool operator==(const Options&) const = default;
};

// Never fails: a missing file, section or key, or a value that does not convert,
// reads as unticked.
Options readOptions(const PrivateProfile& profile, const std::string& path);

// "origins": the web origins whose pages may open a session, separated by
// spaces or commas; set by hand, never written by the program. Missing or
// blank means any; a file that exists but cannot be read is Unreadable.
OriginSetting readOrigins(const PrivateProfile& profile, const std::string& path);

// Writes showui, then seldevice, each as "1"/"0". Other sections, keys and
// comments stay; existing values are replaced in place. A refused write throws
// std::runtime_error("Unable to write to " + path) and skips the remaining keys.
void writeOptions(PrivateProfile& profile, const std::string& path, const Options& options);

// A stored value as a signed 32-bit number: "0x"/"0X" + hex digits when longer
// than two characters, else an optionally signed decimal. Anything that does not
// convert, or lies outside the range, gives nullopt (read as 0).
std::optional<std::int32_t> parseProfileInt(std::string_view text);

} // namespace app::settings
