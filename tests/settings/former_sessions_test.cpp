// Sessions of an earlier version moved from its cache folder into the state
// folder: on one file system and across two (a tmpfs and the disk), into an
// empty folder and into one that holds pages already, and a copy that fails
// half-way. No page may be lost in any of them.
#include "platform/posix/folders/former_sessions.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// A temporary folder on a file system in memory, when the machine has one
// apart from the one of the usual temporary folder.
class MemoryDir
{
public:
    MemoryDir()
    {
        std::string pattern = "/dev/shm/veltor-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~MemoryDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    MemoryDir(const MemoryDir&) = delete;
    MemoryDir& operator=(const MemoryDir&) = delete;
    const std::string& str() const { return m_path; }

private:
    std::string m_path;
};

dev_t deviceOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// Every file below `root`, by its path below root, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).string()] = readText(it->path());
    return files;
}

// The multiset of contents: what a page holds counts, not its name.
std::multiset<std::string> contents(const std::map<std::string, std::string>& files)
{
    std::multiset<std::string> all;
    for (const auto& [name, bytes] : files)
        all.insert(bytes);
    return all;
}

std::string page(const std::string& tag)
{
    // Large enough to need several reads and writes when copied.
    return "\xFF\xD8" + tag + std::string(200 * 1024, static_cast<char>(tag.size()));
}

enum class Where { SameFileSystem, OtherFileSystem };

class FormerSessionsTest : public ::testing::TestWithParam<Where>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Where::OtherFileSystem) {
            if (memory.str().empty() || deviceOf(memory.str()) == deviceOf(disk.str()))
                GTEST_SKIP() << "no second file system for the temporary folders";
            oldBase = memory.str() + "/cache/veltorscan";
        } else {
            oldBase = disk.str() + "/cache/veltorscan";
        }
        newBase = disk.str() + "/state/veltorscan";
    }

    TempDir disk;
    MemoryDir memory;
    std::string oldBase, newBase;
};

TEST_P(FormerSessionsTest, SessionsMoveWholeAndTheOldFolderGoes)
{
    writeText(oldBase + "/A17/im0000.jpg", page("a0"));
    writeText(oldBase + "/A17/im0001.jpg", page("a1"));
    writeText(oldBase + "/B2/im0000.jpg", page("b0"));
    const auto before = filesBelow(oldBase);

    const platform::FormerSessions moved =
        platform::moveFormerSessions(oldBase + "/", newBase + "/");

    EXPECT_EQ(moved.sessionsMoved, 2);
    EXPECT_TRUE(moved.left.empty()) << moved.left.front();
    EXPECT_EQ(filesBelow(newBase), before);
    EXPECT_FALSE(fs::exists(oldBase));
    // No copy of a page was left half-made.
    for (const auto& [name, bytes] : filesBelow(newBase))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_P(FormerSessionsTest, PagesMergeIntoASessionThatIsThereAlready)
{
    writeText(newBase + "/A17/im0000.jpg", page("new0"));
    writeText(newBase + "/A17/notes.txt", "mine");
    writeText(oldBase + "/A17/im0000.jpg", page("old0"));
    writeText(oldBase + "/A17/im0001.jpg", page("old1"));
    writeText(oldBase + "/A17/notes.txt", "theirs");
    auto all = filesBelow(newBase);
    for (const auto& [name, bytes] : filesBelow(oldBase))
        all["old/" + name] = bytes;

    const platform::FormerSessions moved = platform::moveFormerSessions(oldBase, newBase);

    // Every page is in the session now, under a name of its own; the file that
    // is no page and whose name is taken stays behind, and says so.
    const auto merged = filesBelow(newBase);
    EXPECT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged.at("A17/im0000.jpg"), page("new0"));
    EXPECT_EQ(merged.at("A17/notes.txt"), "mine");
    ASSERT_EQ(moved.left.size(), 1u);
    EXPECT_NE(moved.left.front().find("notes.txt"), std::string::npos) << moved.left.front();
    auto kept = merged;
    for (const auto& [name, bytes] : filesBelow(oldBase))
        kept["old/" + name] = bytes;
    EXPECT_EQ(contents(kept), contents(all));
    EXPECT_EQ(filesBelow(oldBase).size(), 1u);
}

TEST_P(FormerSessionsTest, AFileMovesUnlessTheNewFolderHasOne)
{
    writeText(oldBase + "-outcomes.txt", "old outcomes");
    const platform::FormerSessions first =
        platform::moveFormerFile(oldBase + "-outcomes.txt", newBase + "-outcomes.txt");
    EXPECT_TRUE(first.left.empty()) << first.left.front();
    EXPECT_EQ(readText(newBase + "-outcomes.txt"), "old outcomes");
    EXPECT_FALSE(fs::exists(oldBase + "-outcomes.txt"));

    // The one written since is newer: it stays, and so does the old one.
    writeText(oldBase + "-outcomes.txt", "older still");
    const platform::FormerSessions second =
        platform::moveFormerFile(oldBase + "-outcomes.txt", newBase + "-outcomes.txt");
    ASSERT_EQ(second.left.size(), 1u);
    EXPECT_EQ(readText(newBase + "-outcomes.txt"), "old outcomes");
    EXPECT_EQ(readText(oldBase + "-outcomes.txt"), "older still");

    // Nothing to move is no error.
    EXPECT_TRUE(
        platform::moveFormerFile(oldBase + "-missing.txt", newBase + "-missing.txt").left.empty());
    EXPECT_FALSE(fs::exists(newBase + "-missing.txt"));
}

INSTANTIATE_TEST_SUITE_P(Folders, FormerSessionsTest,
                         ::testing::Values(Where::SameFileSystem, Where::OtherFileSystem),
                         [](const auto& info) {
                             return info.param == Where::SameFileSystem ? "SameFileSystem"
                                                                        : "OtherFileSystem";
                         });

TEST(FormerSessions, ACopyThatFailsLeavesTheOriginal)
{
    TempDir disk;
    MemoryDir memory;
    if (memory.str().empty() || deviceOf(memory.str()) == deviceOf(disk.str()))
        GTEST_SKIP() << "no second file system for the temporary folders";
    const std::string oldBase = memory.str() + "/veltorscan";
    const std::string newBase = disk.str() + "/veltorscan";
    writeText(oldBase + "/A17/im0000.jpg", page("a0"));
    const auto before = filesBelow(oldBase);

    // A file-size limit stands for a full disk: the copy breaks off half-way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const platform::FormerSessions moved = platform::moveFormerSessions(oldBase, newBase);
        ::_exit(moved.left.size() == 1 && moved.filesMoved == 0 && moved.sessionsMoved == 0 ? 0
                                                                                            : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed copy was not reported";
    EXPECT_EQ(filesBelow(oldBase), before);
    EXPECT_TRUE(filesBelow(newBase).empty()) << "a part of the copy was left";

    // Once there is room, the next start moves it.
    const platform::FormerSessions moved = platform::moveFormerSessions(oldBase, newBase);
    EXPECT_TRUE(moved.left.empty());
    EXPECT_EQ(filesBelow(newBase), before);
    EXPECT_FALSE(fs::exists(oldBase));
}

TEST(FormerSessions, NothingToMoveChangesNothing)
{
    TempDir home;
    const std::string base = home.str() + "/veltorscan";
    writeText(base + "/A17/im0000.jpg", page("a0"));
    const auto before = filesBelow(base);

    // No old folder; the old folder is the new one.
    const platform::FormerSessions none =
        platform::moveFormerSessions(home.str() + "/missing", base);
    const platform::FormerSessions same = platform::moveFormerSessions(base + "/", base);

    EXPECT_EQ(none.sessionsMoved + none.filesMoved + same.sessionsMoved + same.filesMoved, 0);
    EXPECT_TRUE(none.left.empty() && same.left.empty());
    EXPECT_EQ(filesBelow(base), before);
}

TEST(FormerSessions, LinksAndLooseFilesStay)
{
    TempDir home;
    const std::string oldBase = home.str() + "/cache/veltorscan";
    writeText(home.str() + "/elsewhere/im0000.jpg", page("x"));
    writeText(oldBase + "/loose.jpg", page("l"));
    fs::create_directories(oldBase);
    fs::create_directory_symlink(home.path() / "elsewhere", oldBase + "/L1");

    const platform::FormerSessions moved =
        platform::moveFormerSessions(oldBase, home.str() + "/state/veltorscan");

    EXPECT_EQ(moved.sessionsMoved, 0);
    EXPECT_TRUE(fs::is_symlink(oldBase + "/L1"));
    EXPECT_TRUE(fs::exists(oldBase + "/loose.jpg"));
    EXPECT_TRUE(fs::exists(home.str() + "/elsewhere/im0000.jpg"));
}

} // namespace
