// FileWorks over the POSIX directory functions: every step below the folder
// is taken relative to an open directory, so no link is ever followed into.
#include "app/core/files/FileWorks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

std::string withSlash(const std::string& folder)
{
    return (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
}

// An open directory, closed on every path.
class Dir
{
public:
    explicit Dir(int fd) : m_dir(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !m_dir)
            ::close(fd);
    }
    ~Dir()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    explicit operator bool() const { return m_dir != nullptr; }
    int fd() const { return ::dirfd(m_dir); }

    // Every entry name, "." and ".." included, in sorted order.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        ::rewinddir(m_dir);
        while (const dirent* entry = ::readdir(m_dir))
            out.emplace_back(entry->d_name);
        std::sort(out.begin(), out.end(), nameLess);
        return out;
    }

private:
    DIR* m_dir;
};

bool isDotEntry(const std::string& name)
{
    return name == "." || name == "..";
}

bool isRealFolder(int dirFd, const std::string& name)
{
    struct stat st
    {
    };
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Deletes the matching non-folder entries of an open directory; true when any
// entry matched.
bool deleteMatchingAt(Dir& dir, const std::string& mask)
{
    bool any = false;
    for (const std::string& name : dir.names()) {
        if (!maskMatches(mask, name))
            continue;
        any = true;
        if (isDotEntry(name) || isRealFolder(dir.fd(), name))
            continue;
        ::unlinkat(dir.fd(), name.c_str(), 0); // what cannot be deleted stays
    }
    return any;
}

// Empties an open directory of what matches `mask`, never leaving it through a link.
void removeContentsAt(Dir& dir, const std::string& mask)
{
    for (const std::string& name : dir.names()) {
        if (isDotEntry(name) || !maskMatches(mask, name) || !isRealFolder(dir.fd(), name))
            continue;
        const int fd =
            ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Dir sub(fd);
        if (!sub)
            continue;
        removeContentsAt(sub, "*.*");
        ::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR);
    }
    deleteMatchingAt(dir, mask);
}

} // namespace

bool ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               bool withFolder, std::string* error)
{
    const std::string prefix = withSlash(folder);
    const int fd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    Dir dir(fd);
    if (!dir) {
        if (fd < 0 && openError == ENOENT)
            return true;
        if (error)
            *error = std::strerror(fd < 0 ? openError : errno);
        return false;
    }
    for (const std::string& name : dir.names()) {
        if (!maskMatches(mask, name))
            continue;
        // Only regular files (through a link too): reading a pipe or device as a
        // page would hang or make no sense.
        struct stat st
        {
        };
        if (::fstatat(dir.fd(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        list.push_back(withFolder ? prefix + name : name);
    }
    return true;
}

bool DeleteMatchingFiles(const std::string& folder, const std::string& mask)
{
    Dir dir(::open(withSlash(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && deleteMatchingAt(dir, mask);
}

bool RemoveFolderTree(const std::string& folder, const std::string& mask)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return true;

    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(path.c_str()); // the link goes, never what it points at
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return true;

    Dir dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return true;
    removeContentsAt(dir, mask);
    ::rmdir(path.c_str()); // fails, silently, when anything is left
    return true;
}

} // namespace app
