/*
 * Checks the reading and writing of INI text at two levels: calls that work on the bytes of a file
 * held in a string, and calls that take a path. The first need no disk, so odd bytes and line ends
 * can be written out in the test. Several write tests feed the result of one write into the next,
 * because a file that is written again with the same value must not change. The tests with a path
 * then check what only a real file has: its permissions, links and neighbours in the folder.
 */
#include "platform/posix/ini/private_profile.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

struct ReadCase
{
    const char* name;
    std::string file;
    const char* expected;
};

class ProfileReadTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ProfileReadTest, ReadsAsTheProfileFunctions)
{
    // The default "dflt" is not empty, so a key with an empty value ("") can be told from a key
    // that is not there.
    EXPECT_EQ(platform::ini::profileStringFromBytes(GetParam().file, "config", "showui", "dflt"),
              GetParam().expected);
}

// Names match without regard to case, blanks around name and value go, and the first of two equal
// keys counts. In Garbage the section line has no "]", one line has no name and the key has no
// "=", so the default comes back.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileReadTest,
    ::testing::Values(ReadCase{"Empty", "", "dflt"}, ReadCase{"Plain", "[config]\nshowui=1\n", "1"},
                      ReadCase{"NoCase", "[CONFIG]\nShowUI=0x10\n", "0x10"},
                      ReadCase{"Spaces", "[config]\n  showui = 7  \n", "7"},
                      ReadCase{"CrLfAndBom", "\xEF\xBB\xBF[config]\r\nshowui=1\r\n", "1"},
                      ReadCase{"FirstOfRepeated", "[config]\nshowui=3\nshowui=4\n", "3"},
                      ReadCase{"OtherSection", "[other]\nshowui=1\n", "dflt"},
                      ReadCase{"BeforeAnySection", "showui=1\n[config]\n", "dflt"},
                      ReadCase{"EmptyValue", "[config]\nshowui=\n", ""},
                      ReadCase{"Garbage", "\x01\xff[[config\n=\nshowui\n", "dflt"}),
    [](const auto& info) { return info.param.name; });

TEST(ProfileRead, ValuesAreCutAt2047Characters)
{
    // Of 3000 sevens the first 2047 come back: a long value is shortened, not replaced by the
    // default.
    const std::string file = "[config]\nshowui=" + std::string(3000, '7') + "\n";
    EXPECT_EQ(platform::ini::profileStringFromBytes(file, "config", "showui", ""),
              std::string(2047, '7'));
}

TEST(ProfileWrite, ReplacesInPlaceAndKeepsEverythingElse)
{
    // The key stands twice in the section, with a comment before it and another key between. Only
    // the first place may take the new value.
    const std::string before = "; about this file\n"
                               "[other]\n"
                               "key=value\n"
                               "[config]\n"
                               "; the scanner's own window\n"
                               "showui=0x10\n"
                               "extra=5\n"
                               "showui=9\n"
                               "[last]\n"
                               "a=b\n"
                               "; the end\n";
    std::string after;
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(before, "config", "showui", "1", after));
    // The same string is input and output here, so the call must give the right result when both
    // are one object. The new key has to land at the end of its section, before "[last]".
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(after, "config", "seldevice", "0", after));

    // Everything is still there, in its order; the value changed where it stood.
    std::vector<std::string> order{
        "; about this file", "[other]", "key=value",   "[config]", "; the scanner's own window",
        "showui=1",          "extra=5", "seldevice=0", "[last]",   "a=b",
        "; the end"};
    std::size_t at = 0;
    // The search goes on from the end of the line just found, so a line that moved up is not
    // found. Extra lines in between, such as blank ones, do not fail the loop.
    for (const std::string& line : order) {
        const auto found = after.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << after;
        at = found + line.size();
    }
    // The loop above lets extra lines pass, so the old value and the second showui have to be
    // looked for by themselves.
    EXPECT_EQ(after.find("0x10"), std::string::npos);
    EXPECT_EQ(after.find("showui=9"), std::string::npos);

    // Writing again is stable: nothing grows or moves.
    std::string again;
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(after, "config", "showui", "1", again));
    EXPECT_EQ(again, after);
}

TEST(ProfileWrite, BrokenLinesBecomeCommentsAndRewritingSettles)
{
    // A section line without "]" and a line without "=" around real entries,
    // with lone CR line ends and a NUL: none may be lost, grow, or hide a key.
    const std::string before =
        "showui=0\n[confIg\n=x config]\rno equals\r\n[config]\nsel\0device=1\n"s;
    std::string once, twice;
    // The input is an s literal, which keeps the text behind the NUL; as a plain C string it would
    // end at "sel".
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(before, "config", "showui", "1", once));
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(once, "config", "showui", "1", twice));
    EXPECT_EQ(twice, once);
    // A line that is neither section, entry nor comment gets a ";" in front, and the NUL turns
    // into a blank. The second write meets these lines as comments and must not add another ";".
    for (const char* kept : {";[confIg", ";=x config]", ";no equals", "sel device=1", "showui=0"})
        EXPECT_NE(once.find(kept), std::string::npos) << kept << " lost in:\n" << once;
    EXPECT_EQ(platform::ini::profileStringFromBytes(once, "config", "showui", ""), "1");
    // An empty section name reaches the entries before the first section line, where showui is
    // still 0.
    EXPECT_EQ(platform::ini::profileStringFromBytes(once, "", "showui", ""), "0");
}

// The file's own signature is dropped; the same bytes starting a name after
// the first line are the user's and stay, however often the file is written.
TEST(ProfileWrite, ANameBeginningWithTheSignatureBytesKeepsThem)
{
    const std::string key = "\xEF\xBB\xBFs7";
    // The leading CR makes an empty first line, so the name starts the second. If a write dropped
    // that empty line, the name would open the file and the next read would take its first three
    // bytes for the signature; hence three writes in a row.
    const std::string before = "\r" + key + "=2\r[config]\nshowui=0\n";
    std::string once, twice, thrice;
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(before, "config", "showui", "1", once));
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(once, "config", "showui", "1", twice));
    ASSERT_TRUE(platform::ini::setProfileStringInBytes(twice, "config", "showui", "1", thrice));
    EXPECT_EQ(twice, once);
    EXPECT_EQ(thrice, once);
    EXPECT_EQ(platform::ini::profileStringFromBytes(twice, "", key, ""), "2") << twice;
    EXPECT_EQ(platform::ini::profileStringFromBytes(twice, "config", "showui", ""), "1");
}

// path() names a file that does not exist until the test makes it.
class ProfileFileTest : public ::testing::Test
{
protected:
    TempDir tmp;
    std::string path() const { return (tmp.path() / "VeltorScanner.ini").string(); }
};

TEST_F(ProfileFileTest, CreatesTheFileAndKeepsItsPermissions)
{
    EXPECT_EQ(platform::ini::getPrivateProfileString("config", "showui", "0", path()), "0");
    ASSERT_TRUE(platform::ini::writePrivateProfileString("config", "showui", "1", path()));
    EXPECT_EQ(readText(path()), "[config]\nshowui=1\n");

    ::chmod(path().c_str(), 0640);
    ASSERT_TRUE(platform::ini::writePrivateProfileString("config", "showui", "0", path()));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // st_mode also holds the file type, so the mask leaves only the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(platform::ini::getPrivateProfileString("config", "showui", "x", path()), "0");
    // One entry in the folder means that the writes left no helper file beside the INI file.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// The link stands at the path that is written. Putting a new file in place of that name would cut
// the link and leave real.ini with the old value, so both are checked.
TEST_F(ProfileFileTest, WritesThroughALink)
{
    const fs::path real = tmp.path() / "real.ini";
    writeText(real, "[config]\nshowui=0\n");
    fs::create_symlink(real, path());
    ASSERT_TRUE(platform::ini::writePrivateProfileString("config", "showui", "1", path()));
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(readText(real), "[config]\nshowui=1\n");
}

} // namespace
