// The file-system questions and acts of the core beyond FileWorks, and the
// shape of the platform's paths. Each has a POSIX side (platform/posix/files)
// and a Windows side (platform/windows/files, the system's wide functions with
// UTF-8 paths, so a user name the ANSI code page cannot hold works too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace app {

// Paths are built, shown and sent as the system writes them.
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// "/" everywhere; "\" too on Windows.
bool isFolderSeparator(char c);

// An absolute path that names something below the root: "/a" on POSIX;
// "C:\a" or "\\server\share\a" on Windows (never a path relative to the
// current folder or drive).
bool isAbsoluteBelowRoot(const std::string& path);

// `path` without its trailing separators, then one kFolderSeparator.
std::string withTrailingSeparator(std::string path);

// What follows the last separator.
std::string lastPathPart(const std::string& path);

// Whether two names name the same entry of one folder: byte for byte on
// POSIX; whatever their case on Windows, as NTFS compares ("A17" and "a17").
bool sameEntryName(const std::string& a, const std::string& b);

// A folder, also through a link.
bool isFolder(const std::string& path);
// A regular file, also through a link.
bool isRegularFile(const std::string& path);
// The name is taken, also by a link whose target is gone.
bool entryExists(const std::string& path);
// A folder itself, not a link to one.
bool isRealFolder(const std::string& path);

// Makes `path` and the folders above it that are missing. False when it is
// not a folder afterwards, with the system's reason when it gave one ("").
bool makeFolders(const std::string& path, std::string* error = nullptr);

// Deletes a file (a link as a link, never its target). True when it is gone,
// also when it was never there; false with the reason otherwise. A file
// another program holds open is tried again for a few seconds (held_file.h).
bool deleteFile(const std::string& path, std::string* error = nullptr);

// Gives a file or folder another name in the same volume; never replaces an
// entry that has the new name. False with the reason otherwise.
bool moveEntry(const std::string& from, const std::string& to, std::string* error = nullptr);

// fopen of a UTF-8 path (the system's wide function on Windows, where the
// narrow one reads the ANSI code page); null with errno set on failure.
std::FILE* openFileStream(const std::string& path, const char* mode);

// The names in `folder` ("." and ".." left out), in no particular order;
// nothing when it cannot be read.
std::vector<std::string> entryNames(const std::string& folder);

// A page file opened for reading while it is sent. It is locked against
// writers for its lifetime (a shared lock on POSIX, no write or delete
// sharing on Windows), so the page cannot change under the upload.
class SharedReadFile
{
public:
    // Throws std::runtime_error("Cannot open file \"<path>\": <reason>") when
    // the file is missing, not a regular file, unreadable or locked.
    explicit SharedReadFile(const std::string& path);
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    // The size when it was opened.
    std::uint64_t size() const { return m_size; }
    // Reads up to `count` bytes at `offset`; 0 at the end. Throws
    // std::runtime_error("Cannot read file \"<path>\": <reason>").
    std::size_t readAt(std::uint64_t offset, char* out, std::size_t count);

private:
    std::string m_path;
    std::uint64_t m_size = 0;
    std::intptr_t m_handle = -1; // file descriptor or HANDLE
};

} // namespace app
