// A folder whose entries cannot be removed while this lives, also for root:
// the file system's immutable flag (root), or the permission bits (anyone
// else); no entry can be added either. On Windows, where a folder cannot be
// closed so, every file in it is made read-only, which the system refuses to
// delete. Files in it can still be read.
#pragma once

#include <string>

#ifdef _WIN32
#include "platform/windows/error_text.h"

#include <filesystem>
#include <vector>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core_test {

#ifdef _WIN32
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::string& path)
    {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string file = entry.path().string();
            const DWORD attributes = GetFileAttributesA(file.c_str());
            if (entry.is_regular_file() &&
                SetFileAttributesA(file.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
                m_files.push_back(file);
        }
    }
    ~ReadOnlyFolder()
    {
        for (const std::string& file : m_files)
            SetFileAttributesA(file.c_str(),
                               GetFileAttributesA(file.c_str()) & ~FILE_ATTRIBUTE_READONLY);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool holds() const { return !m_files.empty(); }
    // What the system says when a file here cannot be deleted.
    static std::string refusal() { return platform::errorText(ERROR_ACCESS_DENIED); }

private:
    std::vector<std::string> m_files;
};
#else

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
    // What the system says when an entry here cannot be deleted.
    static std::string refusal() { return "Operation not permitted"; }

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

#endif

} // namespace core_test
