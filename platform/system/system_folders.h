// The folders in which a program looks for shared components, behind an
// injectable provider so that tests can lay out each case.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// Where the TWAIN data source manager may be looked for (twain/core/dsm_search.h
// says in which order and under which names). Never the current or the
// temporary folder: anyone can put a library there, and it would run inside
// the program.
enum class FolderKind : int {
    Install = 0,    // the program's private library folder, relative to the executable's; on
                    // Windows the Windows folder
    System = 1,     // the multiarch system library folder; on Windows the system folder
    Executable = 2, // answers the executable's full file name, not its folder
};

#ifdef _WIN32
// Appended to a folder that lacks it.
constexpr char kFolderSeparator = '\\';
// A file name's folder part ends after the last of these.
constexpr const char* kFolderEnds = "\\:";
#else
constexpr char kFolderSeparator = '/';
constexpr const char* kFolderEnds = "/";
#endif

class SystemFolders
{
public:
    virtual ~SystemFolders() = default;

    // Writes the text with a terminating zero into Buffer when it fits in Capacity
    // characters and answers its length; when it does not fit, answers the room
    // needed (length + 1) and leaves Buffer alone. 0: the platform has no such folder.
    virtual std::size_t Query(FolderKind Kind, char* Buffer, std::size_t Capacity) const = 0;
};

// This machine's folders.
std::shared_ptr<const SystemFolders> systemFolders();

// True when Path names a regular file (or a link to one).
bool fileExists(const std::string& Path);

// True when Path names a library this process could load: on POSIX any regular
// file (as fileExists); on Windows a file whose executable header names this
// process's machine, so that a 64-bit program passes over a 32-bit TWAIN_32.DLL
// in the Windows folder and goes on to its own in the system folder.
bool isLibraryForThisProcess(const std::string& Path);

} // namespace platform
