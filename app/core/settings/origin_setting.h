// One place that may hold a list of allowed web origins: the user's settings
// file, or the policy an administrator set for the whole machine.
#pragma once

#include <string>

namespace app::settings {

struct OriginSetting
{
    enum class State {
        Missing,    // no such place, or it names no origins
        Set,        // `text` holds the list as written (blank: any origin)
        Unreadable, // it exists, but what it says is unknown
    };
    State state = State::Missing;
    std::string text;
    // The file or registry value, for the message the window shows.
    std::string where;
};

} // namespace app::settings
