// The machine's folder provider, the file test and the library loader.
#include "platform/system/library_loader.h"
#include "platform/system/system_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using platform::FolderKind;

namespace {

std::string query(FolderKind kind)
{
    const auto folders = platform::systemFolders();
    char buffer[4096];
    const std::size_t length = folders->Query(kind, buffer, sizeof buffer);
    return length < sizeof buffer ? std::string(buffer, length) : std::string();
}

} // namespace

TEST(SystemFolders, MachineFolders)
{
    EXPECT_EQ(query(FolderKind::System).rfind("/usr/lib/", 0), 0u);
    // Beside the program's own folder, e.g. <dir>/../lib/x86_64-linux-gnu/.
    const std::string programFolder =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(query(FolderKind::Install).rfind(programFolder + "..", 0), 0u);
    EXPECT_EQ(query(FolderKind::Install).back(), '/');
    EXPECT_EQ(query(FolderKind::Executable), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(SystemFolders, TooSmallABufferReportsTheRoomNeededAndStaysUntouched)
{
    const auto folders = platform::systemFolders();
    const std::string full = query(FolderKind::Executable);
    ASSERT_FALSE(full.empty());
    std::string buffer(full.size(), '#');
    EXPECT_EQ(folders->Query(FolderKind::Executable, buffer.data(), full.size()), full.size() + 1);
    EXPECT_EQ(buffer, std::string(full.size(), '#'));
    std::string room(full.size() + 1, '#');
    EXPECT_EQ(folders->Query(FolderKind::Executable, room.data(), room.size()), full.size());
    EXPECT_EQ(room.c_str(), full);
}

TEST(FileExists, OnlyRegularFiles)
{
    const std::string dir = ::testing::TempDir() + "veltor-file-exists";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/file") << "x";
    EXPECT_TRUE(platform::fileExists(dir + "/file"));
    EXPECT_FALSE(platform::fileExists(dir));
    EXPECT_FALSE(platform::fileExists(dir + "/missing"));
    EXPECT_FALSE(platform::fileExists(""));
    std::filesystem::remove_all(dir);
}

TEST(LibraryLoader, LoadsTakesAnExportAndFrees)
{
    // The C library is on every machine; dlopen finds it by its soname.
    platform::LibraryHandle library = platform::loadLibrary("libc.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform::libraryExport(library, "getpid"), nullptr);
    EXPECT_EQ(platform::libraryExport(library, "no_such_export_here"), nullptr);
    EXPECT_TRUE(platform::freeLibrary(library));

    EXPECT_EQ(platform::loadLibrary("/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(platform::libraryExport(nullptr, "getpid"), nullptr);
    EXPECT_FALSE(platform::freeLibrary(nullptr));
}
