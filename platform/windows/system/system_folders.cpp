#include "platform/system/system_folders.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace platform {

namespace {

// The system's folder queries already answer as Query does: the length when the
// text fits, the room needed (with the zero) when it does not, 0 on failure.
std::size_t askSystem(FolderKind kind, char* buffer, DWORD room)
{
    switch (kind) {
    case FolderKind::Install:
        return GetWindowsDirectoryA(buffer, room);
    case FolderKind::System:
        return GetSystemDirectoryA(buffer, room);
    case FolderKind::Current:
        return GetCurrentDirectoryA(room, buffer);
    case FolderKind::Temp:
        return GetTempPathA(room, buffer);
    case FolderKind::Executable:
        break;
    }
    return 0;
}

// GetModuleFileNameA cuts a long name instead of saying how long it is.
std::string executableFile()
{
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::string(buffer.data(), n);
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

class MachineFolders final : public SystemFolders
{
public:
    std::size_t Query(FolderKind Kind, char* Buffer, std::size_t Capacity) const override
    {
        if (Kind != FolderKind::Executable) {
            const DWORD room = Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(Capacity);
            return askSystem(Kind, Buffer, room);
        }
        const std::string text = executableFile();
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
    std::ifstream file(path, std::ios::binary);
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
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isLibraryForThisProcess(const std::string& Path)
{
    return fileExists(Path) && peMachine(Path) == kThisMachine;
}

} // namespace platform
