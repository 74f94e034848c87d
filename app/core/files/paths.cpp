#include "app/core/files/file_system.h"

#include <cctype>

namespace app {

bool isFolderSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool isAbsoluteBelowRoot(const std::string& path)
{
    std::size_t root = 0; // length of the root part
#ifdef _WIN32
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        isFolderSeparator(path[2])) {
        root = 3;
    } else if (path.size() >= 2 && isFolderSeparator(path[0]) && isFolderSeparator(path[1])) {
        // \\server\share\ is the root of a network path.
        std::size_t at = 2;
        for (int part = 0; part < 2; ++part) {
            const std::size_t start = at;
            while (at < path.size() && !isFolderSeparator(path[at]))
                ++at;
            if (at == start)
                return false;
            if (at < path.size())
                ++at;
        }
        root = at;
    } else {
        return false;
    }
#else
    if (path.empty() || path[0] != '/')
        return false;
    root = 1;
#endif
    for (std::size_t i = root; i < path.size(); ++i)
        if (!isFolderSeparator(path[i]))
            return true;
    return false;
}

std::string withTrailingSeparator(std::string path)
{
    while (!path.empty() && isFolderSeparator(path.back()))
        path.pop_back();
    path += kFolderSeparator;
    return path;
}

std::string lastPathPart(const std::string& path)
{
    std::size_t at = path.size();
    while (at > 0 && !isFolderSeparator(path[at - 1]))
        --at;
    return path.substr(at);
}

} // namespace app
