#include "platform/posix/folders/xdg_folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value == '/') ? withoutTrailingSlashes(value) : std::string();
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: "$HOME/..." or an absolute
// path, in double quotes. "" when the file or the line is missing.
std::string userDirsDocuments(const std::string& home)
{
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return withoutTrailingSlashes(value);
    }
    return {};
}

} // namespace

std::string homeFolder()
{
    if (std::string home = absoluteEnv("HOME"); !home.empty())
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return withoutTrailingSlashes(pw->pw_dir);
    return {};
}

std::string documentsFolder()
{
    const std::string home = homeFolder();
    if (home.empty())
        return {};
    std::string folder = userDirsDocuments(home);
    if (folder.empty())
        folder = home + "/Documents";
    // A fresh desktop may not have it yet; a failure shows when the file is written.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

namespace {

// $<variable>/veltorscan/, or ~/<fallback>/veltorscan/ when it is unset or relative.
std::string xdgFolder(const char* variable, const char* fallback)
{
    std::string root = absoluteEnv(variable);
    if (root.empty()) {
        const std::string home = homeFolder();
        if (home.empty())
            throw std::runtime_error("No home folder for the page store");
        root = home + fallback;
    }
    return root + "/veltorscan/";
}

} // namespace

std::string defaultBaseFolder()
{
    return xdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string formerBaseFolder()
{
    return xdgFolder("XDG_CACHE_HOME", "/.cache");
}

} // namespace platform
