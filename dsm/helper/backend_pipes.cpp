#include "dsm/helper/backend_pipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace dsm {

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

void widenNewPipes(const std::vector<int>& before, int bytes)
{
    struct End
    {
        int fd;
        dev_t device;
        ino_t inode;
    };
    std::vector<End> ends;
    for (const int fd : openDescriptors()) {
        if (std::binary_search(before.begin(), before.end(), fd))
            continue;
        struct stat info
        {
        };
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
            ends.push_back({fd, info.st_dev, info.st_ino});
    }
    for (std::size_t i = 0; i < ends.size(); ++i)
        for (std::size_t j = i + 1; j < ends.size(); ++j)
            if (ends[i].inode == ends[j].inode && ends[i].device == ends[j].device) {
                // Refused above the system's limit for a user: the pipe keeps its size.
                if (::fcntl(ends[i].fd, F_GETPIPE_SZ) < bytes)
                    (void)::fcntl(ends[i].fd, F_SETPIPE_SZ, bytes);
                break;
            }
}

} // namespace dsm
