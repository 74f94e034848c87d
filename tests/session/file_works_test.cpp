#include "app/core/files/FileWorks.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

struct MaskCase
{
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.mask << " ~ " << c.name; }
    const char* mask;
    const char* name;
    bool matches;
};

class MaskTest : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(MaskTest, MatchesLikeTheWindowsFileFunctions)
{
    const MaskCase& c = GetParam();
    EXPECT_EQ(app::maskMatches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTest,
    ::testing::Values(MaskCase{"*.jpg", "im0000.jpg", true}, MaskCase{"*.jpg", "SCAN.JPG", true},
                      MaskCase{"*.JPG", "scan.jpg", true}, MaskCase{"*.jpg", ".hidden.jpg", true},
                      MaskCase{"*.jpg", ".jpg", true}, MaskCase{"*.jpg", "a.jpeg", false},
                      MaskCase{"*.jpg", "a.jpg.part", false}, MaskCase{"*.jpg", "jpg", false},
                      MaskCase{"im????.jpg", "im0001.jpg", true},
                      MaskCase{"im????.jpg", "im10000.jpg", false}, MaskCase{"*.*", "README", true},
                      MaskCase{"*.*", ".", true}, MaskCase{"*.*", "..", true},
                      MaskCase{"a*b*c", "aXXbYYc", true}, MaskCase{"a*b*c", "aXXbYY", false},
                      MaskCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaa", false}, MaskCase{"?", "", false},
                      MaskCase{"*", "", true}));

TEST(NameOrder, SortsAsNtfsDoes)
{
    // Upper-case comparison puts "_" after the letters and im10000 between im1000 and im1001.
    std::vector<std::string> names{"im1001.jpg", "_u.jpg",     "B.jpg", "im10000.jpg",
                                   "a.jpg",      "im1000.jpg", ".h.jpg"};
    std::sort(names.begin(), names.end(), app::nameLess);
    EXPECT_EQ(names, (std::vector<std::string>{".h.jpg", "a.jpg", "B.jpg", "im1000.jpg",
                                               "im10000.jpg", "im1001.jpg", "_u.jpg"}));
}

// Makes a link; false where the system refuses links to this user (Windows
// without the privilege, Wine), where a test checks what it can without them.
bool makeLink(const fs::path& target, const fs::path& link, bool folder = false)
{
    std::error_code error;
    if (folder)
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
#ifndef _WIN32
    EXPECT_FALSE(error) << link << ": " << error.message();
#endif
    return !error;
}

class FileWorksTest : public ::testing::Test
{
protected:
    TempDir tmp;
    fs::path dir() const { return tmp.path() / "A17"; }
};

TEST_F(FileWorksTest, ListFilesTakesHiddenReadOnlyAndLinkedFilesButNoFolders)
{
    writeText(dir() / "b.jpg", "b");
    writeText(dir() / "A.JPG", "a");
    writeText(dir() / ".hidden.jpg", "h");
    writeText(dir() / "ro.jpg", "r");
    fs::permissions(dir() / "ro.jpg",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeText(dir() / "x.png", "x");
    fs::create_directories(dir() / "old.jpg");
    writeText(tmp.path() / "elsewhere.jpg", "e");
    const bool links = makeLink(tmp.path() / "elsewhere.jpg", dir() / "link.jpg") &&
                       makeLink(tmp.path(), dir() / "dirlink.jpg", true) &&
                       makeLink(tmp.path() / "gone.jpg", dir() / "dangling.jpg");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir() / "pipe.jpg").c_str(), 0600), 0);
#endif

    std::vector<std::string> list{"kept"};
    app::ListFiles(dir().string(), "*.jpg", list, false);
    std::vector<std::string> expected{"kept", ".hidden.jpg", "A.JPG", "b.jpg", "ro.jpg"};
    if (links)
        expected.insert(expected.begin() + 4, "link.jpg");
    EXPECT_EQ(list, expected);

    std::vector<std::string> full;
    app::ListFiles(dir().string() + "/", "*.JPG", full, true);
    ASSERT_EQ(full.size(), expected.size() - 1);
    EXPECT_EQ(full.front(), dir().string() + "/.hidden.jpg");
}

TEST_F(FileWorksTest, MissingFolder)
{
    std::vector<std::string> list;
    EXPECT_TRUE(app::ListFiles(dir().string(), "*.jpg", list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(app::DeleteMatchingFiles(dir().string(), "*.*"));
    EXPECT_TRUE(app::RemoveFolderTree(dir().string(), "*.*"));
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(FileWorksTest, AFolderThatCannotBeReadIsNotAnEmptyOne)
{
    // A file where the folder should be, as a folder cut off from its disk reads.
    writeText(dir(), "not a folder");
    std::vector<std::string> list{"kept"};
    std::string reason;
    EXPECT_FALSE(app::ListFiles(dir().string(), "*.jpg", list, true, &reason));
    EXPECT_EQ(reason, testing_support::notAFolderText());
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST_F(FileWorksTest, DeleteMatchingFilesOnAnEmptyFolderFindsTheDotEntries)
{
    fs::create_directories(dir());
    EXPECT_TRUE(app::DeleteMatchingFiles(dir().string(), "*.*"));
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_FALSE(app::DeleteMatchingFiles(dir().string(), "*.jpg"));
}

TEST_F(FileWorksTest, DeleteMatchingFilesKeepsFoldersOthersAndLinkTargets)
{
    writeText(dir() / "im0000.jpg", "0");
    writeText(dir() / "keep.txt", "k");
    writeText(dir() / "old.jpg" / "inner.jpg", "i");
    writeText(tmp.path() / "target.jpg", "t");
    makeLink(tmp.path() / "target.jpg", dir() / "link.jpg");

    EXPECT_TRUE(app::DeleteMatchingFiles(dir().string(), "*.jpg"));
    EXPECT_FALSE(fs::exists(dir() / "im0000.jpg"));
    EXPECT_FALSE(fs::is_symlink(dir() / "link.jpg"));
    EXPECT_EQ(testing_support::readText(tmp.path() / "target.jpg"), "t");
    EXPECT_TRUE(fs::exists(dir() / "keep.txt"));
    EXPECT_TRUE(fs::exists(dir() / "old.jpg" / "inner.jpg")); // does not descend
}

class RemoveTreeTest : public FileWorksTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RemoveTreeTest, RemovesTheTreeButNotSiblingsOrLinkTargets)
{
    const bool trailingSlash = GetParam();
    writeText(dir() / "im0000.jpg", "0");
    writeText(dir() / ".hidden", "h");
    writeText(dir() / "sub" / "deeper" / "x.jpg", "x");
    writeText(tmp.path() / "A17A17" / "im0000.jpg", "sibling");
    writeText(tmp.path() / "A17B" / "im0000.jpg", "sibling");
    writeText(tmp.path() / "outside" / "precious.txt", "p");
    makeLink(tmp.path() / "outside", dir() / "sub" / "to-outside", true);
    makeLink(tmp.path() / "outside" / "precious.txt", dir() / "file-link");

    EXPECT_TRUE(app::RemoveFolderTree(dir().string() + (trailingSlash ? "/" : ""), "*.*"));

    EXPECT_FALSE(fs::exists(fs::symlink_status(dir())));
    EXPECT_EQ(testing_support::readText(tmp.path() / "outside" / "precious.txt"), "p");
    EXPECT_EQ(testing_support::readText(tmp.path() / "A17A17" / "im0000.jpg"), "sibling");
    EXPECT_EQ(testing_support::readText(tmp.path() / "A17B" / "im0000.jpg"), "sibling");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSlash, RemoveTreeTest, ::testing::Bool());

TEST_F(FileWorksTest, RemoveFolderTreeOfALinkRemovesOnlyTheLink)
{
    writeText(tmp.path() / "real" / "page.jpg", "p");
    if (!makeLink(tmp.path() / "real", dir(), true))
        GTEST_SKIP() << "this system makes no links for this user";
    EXPECT_TRUE(app::RemoveFolderTree(dir().string() + "/", "*.*"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir())));
    EXPECT_EQ(testing_support::readText(tmp.path() / "real" / "page.jpg"), "p");
}

TEST_F(FileWorksTest, RemoveFolderTreeMaskAppliesToTheTopLevelOnly)
{
    writeText(dir() / "a.jpg", "a");
    writeText(dir() / "keep.txt", "k");
    writeText(dir() / "pics.jpg" / "inner.txt", "i"); // a folder matching the mask goes whole
    writeText(dir() / "other" / "b.jpg", "b");

    EXPECT_TRUE(app::RemoveFolderTree(dir().string(), "*.jpg"));
    EXPECT_FALSE(fs::exists(dir() / "a.jpg"));
    EXPECT_FALSE(fs::exists(dir() / "pics.jpg"));
    EXPECT_TRUE(fs::exists(dir() / "keep.txt"));
    EXPECT_TRUE(fs::exists(dir() / "other" / "b.jpg"));
    EXPECT_TRUE(fs::is_directory(dir())); // not empty, so it stays
}

} // namespace
