// The user's folders on a Linux desktop, by the XDG rules: the Linux side of the
// places the core is given (documents and home for the settings file, the
// state folder for the base folder of the scan sessions). No Qt.
#pragma once

#include <string>

namespace platform {

// $HOME when absolute, else the password database's entry; "" when neither.
std::string homeFolder();

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset
// or relative), else ~/Documents; made when missing so the settings can be
// stored. "" without a home folder. Asked anew on every call.
std::string documentsFolder();

// $XDG_STATE_HOME/veltorscan/ (~/.local/state/veltorscan/ when unset or
// relative): unsent pages are the user's data, not a cache that cleaning tools
// may empty. Always ends in "/". Throws std::runtime_error when no home folder
// is known.
std::string defaultBaseFolder();

// Where earlier versions kept the sessions: $XDG_CACHE_HOME/veltorscan/
// (~/.cache/veltorscan/). Same rules as defaultBaseFolder().
std::string formerBaseFolder();

} // namespace platform
