// The names in a folder, for the few places that walk one by hand: header-only
// so that libraries which share nothing else need not link each other for it.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace platform {

// Every entry but "." and ".."; none when the folder cannot be opened.
inline std::vector<std::string> directoryNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace platform
