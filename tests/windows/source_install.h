// Puts the virtual data source where Wine's DSM looks for sources: it probes
// fixed names in %WINDIR%\twain_32 (twain_64 for 64-bit programs), sane.ds
// first, so the source takes that name (loaded from its file with
// WINEDLLOVERRIDES=sane.ds=n).
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace virtual_source {

inline std::filesystem::path sourceFolder()
{
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    return std::filesystem::path(std::string(windows, n)) /
           (sizeof(void*) == 8 ? "twain_64" : "twain_32");
}

inline std::vector<char> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Installs the source at `built` unless this very file is already there:
// tests run side by side, and a source another process has loaded cannot be
// replaced under it.
inline void installSource(const std::filesystem::path& built)
{
    namespace fs = std::filesystem;
    const fs::path target = sourceFolder() / "sane.ds";
    fs::create_directories(target.parent_path());
    if (fs::exists(target) && fileBytes(target) == fileBytes(built))
        return;
    const fs::path temporary = target.string() + "." + std::to_string(GetCurrentProcessId());
    fs::copy_file(built, temporary, fs::copy_options::overwrite_existing);
    fs::rename(temporary, target);
}

} // namespace virtual_source
