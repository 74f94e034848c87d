// The user's folders on a Linux desktop, by the XDG rules: the Linux side of the
// places the core is given (documents and home for the settings file, the
// cache for the base folder of the scan sessions). No Qt.
#pragma once

#include <string>

namespace platform {

// $HOME when absolute, else the password database's entry; "" when neither.
std::string homeFolder();

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset
// or relative), else ~/Documents; made when missing so the settings can be
// stored. "" without a home folder. Asked anew on every call.
std::string documentsFolder();

// $XDG_CACHE_HOME/veltorscan/ (~/.cache/veltorscan/ when unset or relative);
// always ends in "/". Throws std::runtime_error when no home folder is known.
std::string defaultBaseFolder();

} // namespace platform
