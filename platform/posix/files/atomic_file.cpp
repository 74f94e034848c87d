#include "app/core/files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

std::string reason(int err)
{
    return std::strerror(err);
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

bool writeAll(int fd, std::string_view bytes, int& err)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode,
                           std::string* error)
{
    const std::string folder = folderOf(path);
    const std::string name = nameOf(path);
    if (name.empty()) {
        setError(error, "no file name");
        return false;
    }

    // Keep the permission bits of the file being replaced; a new file gets
    // newFileMode less the umask (open applies it).
    struct stat old
    {
    };
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        setError(error, reason(EISDIR));
        return false;
    }
    const mode_t mode = replacing ? (old.st_mode & 07777) : static_cast<mode_t>(newFileMode);

    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = (folder == "/" ? std::string() : folder) + "/." + name + "." +
               std::to_string(random()) + ".part";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) {
            setError(error, reason(errno));
            return false;
        }
    }
    if (fd < 0) {
        setError(error, reason(EEXIST));
        return false;
    }

    int err = 0;
    bool ok = writeAll(fd, bytes, err);
    if (ok && replacing && ::fchmod(fd, mode) != 0)
        err = errno, ok = false;
    if (ok && ::fsync(fd) != 0)
        err = errno, ok = false;
    if (::close(fd) != 0 && ok)
        err = errno, ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno, ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        setError(error, reason(err));
        return false;
    }

    // The rename itself must reach the disk too.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool readRegularFile(const std::string& path, std::string& out, bool* missing, std::string* error)
{
    if (missing)
        *missing = false;
    // Non-blocking so that a pipe in the file's place cannot hang the caller;
    // anything but a regular file is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        setError(error, reason(errno));
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        setError(error, reason(err));
        return false;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            setError(error, reason(err));
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace app
