// A folder whose entries cannot be added or removed while this lives, also for
// root: the file system's immutable flag (root), or the permission bits (anyone
// else). Files in it can still be read and rewritten in place.
#pragma once

#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core_test {

class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::string path) : m_path(std::move(path))
    {
        if (setImmutable(true)) {
            m_held = Held::Immutable;
        } else if (::geteuid() != 0 && ::chmod(m_path.c_str(), 0500) == 0) {
            m_held = Held::Mode;
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_held == Held::Immutable)
            setImmutable(false);
        else if (m_held == Held::Mode)
            ::chmod(m_path.c_str(), 0700);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool holds() const { return m_held != Held::No; }

private:
    enum class Held { No, Immutable, Mode };

    bool setImmutable(bool on) const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string m_path;
    Held m_held = Held::No;
};

} // namespace core_test
