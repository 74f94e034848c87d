#include "app/core/files/file_system.h"
#include "platform/posix/system/directory_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace app {
namespace {

std::runtime_error fileError(const std::string& what, const std::string& path, int error)
{
    return std::runtime_error(what + " \"" + path + "\": " + std::strerror(error));
}

} // namespace

bool sameEntryName(const std::string& a, const std::string& b)
{
    return a == b;
}

bool isFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0; // a dangling link still holds the name
}

bool isRealFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolders(const std::string& path, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (isFolder(path))
        return true;
    if (error)
        *error = ec ? ec.message() : std::string();
    return false;
}

bool deleteFile(const std::string& path, std::string* error)
{
    if (std::remove(path.c_str()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}

bool moveEntry(const std::string& from, const std::string& to, std::string* error)
{
    // rename() would replace an empty folder or a file of the new name.
    if (entryExists(to)) {
        if (error)
            *error = std::strerror(EEXIST);
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}

std::FILE* openFileStream(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::vector<std::string> entryNames(const std::string& folder)
{
    return platform::directoryNames(folder);
}

SharedReadFile::SharedReadFile(const std::string& path) : m_path(path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw fileError("Cannot open file", path, errno);
    struct stat info
    {
    };
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EISDIR;
    else if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        throw fileError("Cannot open file", path, error);
    }
    m_handle = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
}

SharedReadFile::~SharedReadFile()
{
    ::close(static_cast<int>(m_handle)); // also drops the lock
}

std::size_t SharedReadFile::readAt(std::uint64_t offset, char* out, std::size_t count)
{
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(m_handle), out, count, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw fileError("Cannot read file", m_path, errno);
    }
}

} // namespace app
