#include "platform/system/system_folders.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string executableFile()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The program's private library folder (<prefix>/lib/veltorscanner) seen from
// the program's own folder, so an installed program finds its DSM wherever the
// tree was put (another prefix, a staged or unpacked package).
std::string installLibraryFolder()
{
    const std::string program = executableFile();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1) + VELTOR_LIBDIR_FROM_BINDIR + "/";
}

class MachineFolders final : public SystemFolders
{
public:
    std::size_t Query(FolderKind Kind, char* Buffer, std::size_t Capacity) const override
    {
        std::string text;
        switch (Kind) {
        case FolderKind::Install:
            text = installLibraryFolder();
            break;
        case FolderKind::System:
            text = VELTOR_SYSTEM_LIBDIR;
            break;
        case FolderKind::Executable:
            text = executableFile();
            break;
        }
        if (text.empty())
            return 0;
        if (text.size() + 1 > Capacity)
            return text.size() + 1;
        std::memcpy(Buffer, text.c_str(), text.size() + 1);
        return text.size();
    }
};

} // namespace

std::shared_ptr<const SystemFolders> systemFolders()
{
    return std::make_shared<MachineFolders>();
}

bool fileExists(const std::string& Path)
{
    struct stat info
    {
    };
    return !Path.empty() && stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isLibraryForThisProcess(const std::string& Path)
{
    return fileExists(Path);
}

} // namespace platform
