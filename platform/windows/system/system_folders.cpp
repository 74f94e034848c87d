#include "platform/system/system_folders.h"

#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform {

namespace {

// The folder of a kind as the system gives it, in UTF-8; empty when it has
// none. GetModuleFileNameW cuts a long name instead of saying how long it is,
// so every kind is asked with growing room until the answer fits.
std::string folderText(FolderKind kind)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD room = DWORD(buffer.size());
        DWORD n = 0;
        switch (kind) {
        case FolderKind::Install:
            n = GetWindowsDirectoryW(buffer.data(), room);
            break;
        case FolderKind::System:
            n = GetSystemDirectoryW(buffer.data(), room);
            break;
        case FolderKind::Executable:
            n = GetModuleFileNameW(nullptr, buffer.data(), room);
            if (n >= room)
                n = room + 1; // cut: ask with more room
            break;
        }
        if (n == 0)
            return {};
        if (n < room)
            return toUtf8(std::wstring_view(buffer.data(), n));
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(std::max<std::size_t>(n, buffer.size() * 2));
    }
}

class MachineFolders final : public SystemFolders
{
public:
    std::size_t Query(FolderKind Kind, char* Buffer, std::size_t Capacity) const override
    {
        const std::string text = folderText(Kind);
        if (text.empty())
            return 0;
        if (text.size() + 1 > Capacity)
            return text.size() + 1;
        std::memcpy(Buffer, text.c_str(), text.size() + 1);
        return text.size();
    }
};

#ifdef _WIN64
constexpr std::uint16_t kThisMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr std::uint16_t kThisMachine = IMAGE_FILE_MACHINE_I386;
#endif

// The Machine field of a PE file's header; 0 when the file is none.
std::uint16_t peMachine(const std::string& path)
{
    std::ifstream file(std::filesystem::path(toUtf16(path)), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    if (!file.read(reinterpret_cast<char*>(&dos), sizeof dos) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < LONG(sizeof dos))
        return 0;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!file.seekg(dos.e_lfanew) ||
        !file.read(reinterpret_cast<char*>(&signature), sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !file.read(reinterpret_cast<char*>(&header), sizeof header))
        return 0;
    return header.Machine;
}

} // namespace

std::shared_ptr<const SystemFolders> systemFolders()
{
    return std::make_shared<MachineFolders>();
}

bool fileExists(const std::string& Path)
{
    if (Path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(toUtf16(Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isLibraryForThisProcess(const std::string& Path)
{
    return fileExists(Path) && peMachine(Path) == kThisMachine;
}

} // namespace platform
