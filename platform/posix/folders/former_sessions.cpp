#include "platform/posix/folders/former_sessions.h"
#include "platform/posix/system/directory_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::string reasonOf(int error)
{
    return std::system_category().message(error);
}

// The names in `folder`, without "." and ".."; empty when it cannot be read.
bool lstatOf(const std::string& path, struct stat& info)
{
    return ::lstat(path.c_str(), &info) == 0;
}

// Never replaces a file that is there: a page of the new folder stays.
int renameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// "im" + digits + ".jpg", any case: the number, or -1.
long pageNumber(const std::string& name)
{
    if (name.size() < 7 || strncasecmp(name.c_str(), "im", 2) != 0 ||
        strcasecmp(name.c_str() + name.size() - 4, ".jpg") != 0)
        return -1;
    long number = 0;
    for (std::size_t i = 2; i + 4 < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 100000000)
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

bool isPage(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".jpg") == 0;
}

// A page name after every numbered page in `folder`, free in any case.
std::string freePageName(const std::string& folder)
{
    long next = 0;
    const std::vector<std::string> names = platform::directoryNames(folder);
    for (const std::string& name : names)
        next = std::max(next, pageNumber(name) + 1);
    for (;; ++next) {
        char name[32];
        std::snprintf(name, sizeof name, "im%04ld.jpg", next);
        bool taken = false;
        for (const std::string& existing : names)
            taken = taken || strcasecmp(existing.c_str(), name) == 0;
        struct stat info
        {
        };
        if (!taken && !lstatOf(folder + "/" + name, info))
            return name;
    }
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reads up to `size` bytes; fewer only at the end of the file. -1 on failure.
ssize_t readFull(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// True when both files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b, int& error)
{
    Fd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    Fd second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (first.get() < 0 || second.get() < 0) {
        error = errno;
        return false;
    }
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        const ssize_t gotX = readFull(first.get(), x.data(), x.size());
        const ssize_t gotY = readFull(second.get(), y.data(), y.size());
        if (gotX < 0 || gotY < 0) {
            error = errno;
            return false;
        }
        if (gotX != gotY || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(gotX)) != 0) {
            error = EIO;
            return false;
        }
        if (gotX == 0)
            return true;
    }
}

// Copies `from` to `to` on another file system: through a temporary name in
// the target folder (one the session's clean-up of interrupted writes
// matches), flushed and compared with the original before it takes its name.
bool copyChecked(const std::string& from, const std::string& folder, const std::string& name,
                 int& error)
{
    const std::string to = folder + "/" + name;
    const std::string part = folder + "/." + name + ".move.part";
    ::unlink(part.c_str()); // left by a move that was cut short
    {
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) {
            error = errno;
            return false;
        }
        Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            error = errno;
            return false;
        }
        std::vector<char> buffer(1 << 16);
        bool written = true;
        for (;;) {
            const ssize_t got = readFull(in.get(), buffer.data(), buffer.size());
            if (got < 0 ||
                (got > 0 && !writeFull(out.get(), buffer.data(), static_cast<std::size_t>(got)))) {
                written = false;
                break;
            }
            if (got == 0)
                break;
        }
        if (!written || ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
            error = errno ? errno : EIO;
            ::unlink(part.c_str());
            return false;
        }
    }
    if (!sameBytes(from, part, error) || renameNoReplace(part, to) != 0) {
        if (error == 0)
            error = errno;
        ::unlink(part.c_str());
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

class Mover
{
public:
    explicit Mover(FormerSessions& report) : m_report(report) {}

    void moveSession(const std::string& from, const std::string& to)
    {
        struct stat target
        {
        };
        if (!lstatOf(to, target)) {
            if (renameNoReplace(from, to) == 0) {
                ++m_report.sessionsMoved;
                return;
            }
            if (errno != EXDEV && errno != EEXIST) {
                leave(from, errno);
                return;
            }
            if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
                leave(from, errno);
                return;
            }
        } else if (!S_ISDIR(target.st_mode)) {
            leave(from, EEXIST);
            return;
        }
        const std::size_t leftBefore = m_report.left.size();
        for (const std::string& name : platform::directoryNames(from))
            moveFile(from + "/" + name, to, name);
        if (::rmdir(from.c_str()) == 0 && m_report.left.size() == leftBefore)
            ++m_report.sessionsMoved;
    }

    void moveFile(const std::string& from, const std::string& folder, const std::string& name)
    {
        struct stat info
        {
        };
        if (!lstatOf(from, info) || !S_ISREG(info.st_mode)) {
            leave(from, EINVAL); // only plain files are a session's
            return;
        }
        std::string target = name;
        struct stat existing
        {
        };
        if (lstatOf(folder + "/" + target, existing)) {
            if (!isPage(name)) {
                leave(from, EEXIST);
                return;
            }
            target = freePageName(folder);
        }
        if (renameNoReplace(from, folder + "/" + target) == 0) {
            ++m_report.filesMoved;
            return;
        }
        if (errno != EXDEV) {
            leave(from, errno);
            return;
        }
        int error = 0;
        if (!copyChecked(from, folder, target, error)) {
            leave(from, error);
            return;
        }
        ++m_report.filesMoved;
        if (::unlink(from.c_str()) != 0)
            leave(from, errno); // a copy is in the new folder; the original stays too
    }

private:
    void leave(const std::string& path, int error)
    {
        m_report.left.push_back(path + ": " + reasonOf(error));
    }

    FormerSessions& m_report;
};

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

FormerSessions moveFormerSessions(const std::string& fromFolder, const std::string& toFolder)
{
    FormerSessions report;
    const std::string from = withoutTrailingSlashes(fromFolder);
    const std::string to = withoutTrailingSlashes(toFolder);
    struct stat old
    {
    };
    if (from.empty() || to.empty() || ::stat(from.c_str(), &old) != 0 || !S_ISDIR(old.st_mode))
        return report;
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    struct stat now
    {
    };
    if (::stat(to.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) {
        report.left.push_back(from + ": " + reasonOf(ec ? ec.value() : errno));
        return report;
    }
    if (old.st_dev == now.st_dev && old.st_ino == now.st_ino)
        return report;

    Mover mover(report);
    for (const std::string& name : platform::directoryNames(from)) {
        struct stat info
        {
        };
        const std::string path = from + "/" + name;
        if (lstatOf(path, info) && S_ISDIR(info.st_mode))
            mover.moveSession(path, to + "/" + name);
    }
    ::rmdir(from.c_str()); // stays when anything was left in it
    return report;
}

FormerSessions moveFormerFile(const std::string& from, const std::string& to)
{
    FormerSessions report;
    struct stat info
    {
    };
    if (from.empty() || to.empty() || !lstatOf(from, info))
        return report;
    const std::string::size_type slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat existing
    {
    };
    if (lstatOf(to, existing)) {
        if (existing.st_dev != info.st_dev || existing.st_ino != info.st_ino)
            report.left.push_back(from + ": " + reasonOf(EEXIST));
        return report;
    }
    Mover(report).moveFile(from, folder, to.substr(slash + 1));
    return report;
}

} // namespace platform
