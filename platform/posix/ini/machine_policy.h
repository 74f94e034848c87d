// The administrator's policy for every user of the machine on Linux:
// veltorscan/VeltorScanner.ini in the first folder of $XDG_CONFIG_DIRS
// (/etc/xdg when unset) that holds one, key "origins" in section "config".
// Users cannot write there, and their own settings cannot widen it.
#pragma once

#include "app/core/settings/origin_setting.h"

#include <string>

namespace platform {

// `configDirs` as the variable holds it (colon-separated; relative folders are
// skipped); nullptr or "" read as /etc/xdg. A file that exists but cannot be
// read, or a folder on the way that cannot be searched, is Unreadable.
app::settings::OriginSetting readMachineOrigins(const char* configDirs);

// The same from the environment.
app::settings::OriginSetting readMachineOrigins();

} // namespace platform
