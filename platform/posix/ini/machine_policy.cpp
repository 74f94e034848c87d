/*
 * Searches the configuration folders in list order and stops at the first policy file that exists,
 * readable or not, so later folders never fill in for it. The environment overload only supplies
 * the list.
 */
#include "platform/posix/ini/machine_policy.h"

#include "platform/posix/ini/private_profile.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kPolicyFile = "veltorscan/VeltorScanner.ini";

} // namespace

app::settings::OriginSetting readMachineOrigins(const char* configDirs)
{
    using State = app::settings::OriginSetting::State;
    const std::string_view dirs = configDirs && *configDirs ? configDirs : "/etc/xdg";
    for (std::size_t at = 0; at <= dirs.size();) {
        // Without a further colon the end of the list is used: "/a:/b" gives "/a" (0 to 2), then
        // "/b" (3 to 5), and `at` becomes 6, which ends the loop.
        const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string_view dir = dirs.substr(at, colon - at);
        // Advanced before the `continue`s below, which would otherwise repeat the same folder
        // forever.
        at = colon + 1;
        if (dir.empty() || dir.front() != '/')
            continue;
        app::settings::OriginSetting setting;
        setting.where = std::string(dir);
        if (setting.where.back() != '/')
            setting.where += '/';
        setting.where += kPolicyFile;
        std::string bytes;
        const ini::SettingsFile file = ini::readSettingsFile(setting.where, bytes);
        if (file == ini::SettingsFile::Missing)
            continue;
        if (file == ini::SettingsFile::Unreadable) {
            setting.state = State::Unreadable;
            return setting;
        }
        // The first file found is the policy, whether it names origins or not.
        constexpr const char* kAbsent = "\x01";
        // The sentinel default tells a missing key from an empty value, which still counts as Set.
        setting.text = ini::profileStringFromBytes(bytes, "config", "origins", kAbsent);
        if (setting.text == kAbsent)
            setting.text.clear();
        else
            setting.state = State::Set;
        return setting;
    }
    return {};
}

app::settings::OriginSetting readMachineOrigins()
{
    return readMachineOrigins(std::getenv("XDG_CONFIG_DIRS"));
}

} // namespace platform
