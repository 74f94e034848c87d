// The Windows side of the platform seams: the system's global memory handles,
// its folders, the file and machine checks of the DSM search, and library
// loading by name and by ordinal.
#include "platform/system/global_memory.h"
#include "platform/system/library_loader.h"
#include "platform/system/system_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using platform::FolderKind;

namespace {

namespace fs = std::filesystem;

std::string query(FolderKind kind)
{
    const auto folders = platform::systemFolders();
    char buffer[4096];
    const std::size_t length = folders->Query(kind, buffer, sizeof buffer);
    return length < sizeof buffer ? std::string(buffer, length) : std::string();
}

// A folder of this test's own below the temporary folder, removed afterwards.
class ScratchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("veltor-platform-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return (folder / name).string();
    }

    fs::path folder;
};

} // namespace

TEST(GlobalMemory, MovableBlocksAreLockedForTheirAddress)
{
    void* handle = platform::globalAlloc(37);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(platform::globalIsValid(handle));
    EXPECT_GE(platform::globalSize(handle), 37u);
    auto* bytes = static_cast<unsigned char*>(platform::globalLock(handle));
    ASSERT_NE(bytes, nullptr);
    // A movable block's handle is not its address: code that skips the lock breaks here.
    EXPECT_NE(static_cast<void*>(bytes), handle);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    bytes[36] = 0x5A;
    EXPECT_TRUE(platform::globalUnlock(handle));
    EXPECT_EQ(static_cast<unsigned char*>(platform::globalLock(handle))[36], 0x5A);
    EXPECT_TRUE(platform::globalUnlock(handle));
    platform::globalFree(handle);

    void* uncleared = platform::globalAllocUncleared(4096);
    ASSERT_NE(uncleared, nullptr);
    EXPECT_GE(platform::globalSize(uncleared), 4096u);
    platform::globalFree(uncleared);
}

TEST(GlobalMemory, BlocksOfTheSystemAndNullHandles)
{
    // What a data source may hand over: a fixed block straight from the system.
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(platform::globalIsValid(fixed));
    EXPECT_EQ(platform::globalLock(fixed), fixed);
    EXPECT_GE(platform::globalSize(fixed), 16u);
    EXPECT_TRUE(platform::globalUnlock(fixed));
    platform::globalFree(fixed);

    EXPECT_FALSE(platform::globalIsValid(nullptr));
    EXPECT_EQ(platform::globalSize(nullptr), 0u);
    EXPECT_EQ(platform::globalLock(nullptr), nullptr);
    EXPECT_FALSE(platform::globalUnlock(nullptr));
    platform::globalFree(nullptr); // no effect
    EXPECT_EQ(platform::globalAlloc(SIZE_MAX), nullptr);
}

TEST(SystemFolders, MachineFoldersAreTheSystemsOwn)
{
    char expected[MAX_PATH];
    GetWindowsDirectoryA(expected, MAX_PATH);
    EXPECT_EQ(query(FolderKind::Install), expected);
    GetSystemDirectoryA(expected, MAX_PATH);
    EXPECT_EQ(query(FolderKind::System), expected);
    const std::string exe = query(FolderKind::Executable);
    EXPECT_EQ(fs::path(exe).filename().string(), "windows_platform_tests.exe");
    EXPECT_TRUE(fs::path(exe).is_absolute()) << exe;
}

TEST(SystemFolders, TooSmallABufferReportsTheRoomNeededAndStaysUntouched)
{
    const auto folders = platform::systemFolders();
    for (FolderKind kind : {FolderKind::Install, FolderKind::System, FolderKind::Executable}) {
        const std::string full = query(kind);
        ASSERT_FALSE(full.empty()) << int(kind);
        std::string buffer(full.size(), '#');
        EXPECT_EQ(folders->Query(kind, buffer.data(), full.size()), full.size() + 1) << int(kind);
        EXPECT_EQ(buffer, std::string(full.size(), '#')) << int(kind);
        std::string room(full.size() + 1, '#');
        EXPECT_EQ(folders->Query(kind, room.data(), room.size()), full.size()) << int(kind);
        EXPECT_EQ(room.c_str(), full) << int(kind);
    }
}

TEST_F(ScratchFolder, FileExistsOnlyForFiles)
{
    const std::string file = write("file", "x");
    EXPECT_TRUE(platform::fileExists(file));
    EXPECT_FALSE(platform::fileExists(folder.string()));
    EXPECT_FALSE(platform::fileExists((folder / "missing").string()));
    EXPECT_FALSE(platform::fileExists(""));
}

// A PE header naming `machine`, as far as the check reads it.
std::string peHeader(WORD machine)
{
    IMAGE_DOS_HEADER dos{};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = sizeof dos;
    const DWORD signature = IMAGE_NT_SIGNATURE;
    IMAGE_FILE_HEADER header{};
    header.Machine = machine;
    std::string bytes(reinterpret_cast<const char*>(&dos), sizeof dos);
    bytes.append(reinterpret_cast<const char*>(&signature), sizeof signature);
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    return bytes;
}

TEST_F(ScratchFolder, OnlyLibrariesOfThisProcesssMachineCount)
{
#ifdef _WIN64
    const WORD ours = IMAGE_FILE_MACHINE_AMD64, other = IMAGE_FILE_MACHINE_I386;
#else
    const WORD ours = IMAGE_FILE_MACHINE_I386, other = IMAGE_FILE_MACHINE_AMD64;
#endif
    struct Case
    {
        const char* what;
        std::string bytes;
        bool counts;
    };
    const Case cases[] = {
        {"this machine", peHeader(ours), true},
        {"the other machine", peHeader(other), false},
        {"not an executable", "not a library at all", false},
        {"cut short", peHeader(ours).substr(0, 70), false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isLibraryForThisProcess(write("TWAIN_32.DLL", c.bytes)), c.counts)
            << c.what;
    EXPECT_FALSE(platform::isLibraryForThisProcess((folder / "missing.dll").string()));
    EXPECT_TRUE(platform::isLibraryForThisProcess(VELTOR_VIRTUAL_SOURCE_PATH));
}

TEST(LibraryLoader, ExportsByNameAndByOrdinal)
{
    platform::LibraryHandle library = platform::loadLibrary(VELTOR_VIRTUAL_SOURCE_PATH);
    ASSERT_NE(library, nullptr);
    void* byName = platform::libraryExport(library, "DS_Entry");
    EXPECT_NE(byName, nullptr);
    EXPECT_EQ(platform::libraryOrdinal(library, 1), byName);
    EXPECT_EQ(platform::libraryOrdinal(library, 2), nullptr);
    EXPECT_EQ(platform::libraryOrdinal(library, 0), nullptr);
    EXPECT_EQ(platform::libraryExport(library, "no_such_export_here"), nullptr);
    EXPECT_TRUE(platform::freeLibrary(library));

    EXPECT_EQ(platform::loadLibrary("C:\\no\\such\\folder\\nothing.dll"), nullptr);
    EXPECT_EQ(platform::libraryExport(nullptr, "DS_Entry"), nullptr);
    EXPECT_EQ(platform::libraryOrdinal(nullptr, 1), nullptr);
    EXPECT_FALSE(platform::freeLibrary(nullptr));
}

TEST_F(ScratchFolder, PathsTheAnsiCodePageCannotSpellWork)
{
    // A user profile such as "Łukasz" on a Spanish PC: the paths cross the
    // seam in UTF-8.
    const fs::path unicode = folder / fs::path(u8"Łukasz 東京");
    fs::create_directories(unicode);
    fs::copy_file(VELTOR_VIRTUAL_SOURCE_PATH, unicode / "virtual.ds");
    const std::u8string utf8 = (unicode / "virtual.ds").u8string();
    const std::string path(utf8.begin(), utf8.end());
    EXPECT_TRUE(platform::fileExists(path));
    EXPECT_TRUE(platform::isLibraryForThisProcess(path));
    platform::LibraryHandle library = platform::loadLibrary(path);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform::libraryExport(library, "DS_Entry"), nullptr);
    EXPECT_TRUE(platform::freeLibrary(library));
}
