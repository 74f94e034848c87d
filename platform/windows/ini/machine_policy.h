// The administrator's policy for every user of the machine on Windows: the
// string value "origins" under HKLM\SOFTWARE\Policies\VeltorScanner, where
// Group Policy and Intune write and users cannot. Read from the 64-bit view
// of the registry by both builds.
#pragma once

#include "app/core/settings/origin_setting.h"

#include <windows.h>

#include <string>

namespace platform {

inline constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\VeltorScanner";

// The value "origins" of `subkey` below `root`: Missing when the key or the
// value is missing; Unreadable when either cannot be read or the value is not
// a string.
app::settings::OriginSetting readMachineOrigins(HKEY root, const std::wstring& subkey);

// The machine's own: HKLM and kPolicyKey.
app::settings::OriginSetting readMachineOrigins();

} // namespace platform
