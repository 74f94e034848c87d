/*
 * Checks how the two options and the list of allowed origins go between the settings file and the
 * program, using the real INI functions on files in a temporary folder. The central test follows a
 * start: it reads the options, writes them straight back and compares the file with the text
 * expected. Further tables cover the number parser below the options and the choice of the file's
 * path. The remaining tests put something unusable in the file's place and tell a refused write,
 * which throws, from a read, which falls back to the defaults or reports a state.
 */
#include "app/core/settings/settings.h"

#include "tests/core/platform_parts.h"
#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// The real INI functions: these tests are about the options in a real file.
core_test::PlatformProfile profile;

// Start-up reads the file, then writes the values straight back.
struct StartCase
{
    // GoogleTest finds this function through the argument's type and prints the name in its
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    // The options expected from the first read; they are also what is written back.
    app::settings::Options read;
    std::string after;
};

class SettingsStartTest : public ::testing::TestWithParam<StartCase>
{
protected:
    TempDir tmp;
    std::string path() const { return (tmp.path() / "VeltorScanner.ini").string(); }
};

// The file's text as it is compared: byte for byte here; on Windows, where
// the system's INI functions choose the line ends and blank lines, line by
// line without the empty ones.
std::string comparable(const std::string& text)
{
#ifdef _WIN32
    // Drops CR, and any LF that would start the text or follow another LF:
    // "\r\n[a]\r\n\r\nb=1\r\n" becomes "[a]\nb=1\n".
    std::string out;
    for (const char c : text)
        if (c != '\r' && !(c == '\n' && (out.empty() || out.back() == '\n')))
            out += c;
    return out;
#else
    return text;
#endif
}

TEST_P(SettingsStartTest, ReadsThenWritesBack)
{
    const StartCase& c = GetParam();
    // Without a text no file is made, so the first read meets a missing file and the write has to
    // create it.
    if (c.before)
        writeText(path(), *c.before);

    const app::settings::Options options = app::settings::readOptions(profile, path());
    EXPECT_EQ(options.showUi, c.read.showUi);
    EXPECT_EQ(options.selectDevice, c.read.selectDevice);

    // Writing back also settles the spelling: "0x10" is read as true and comes out as "1", "yes"
    // is read as false and comes out as "0".
    app::settings::writeOptions(profile, path(), options);
    EXPECT_EQ(comparable(readText(path())), comparable(c.after));
    EXPECT_EQ(app::settings::readOptions(profile, path()), options);
}

// Has no blank lines, while OtherSectionsKept expects two before both section lines. There
// seldevice keeps its place and the missing showui is added after it.
const std::string kOtherContent = "; kept\n[other]\nkey=value\n";

// A number other than 0 is true, so 2, -1 and 0x10 tick the option; text that is no whole number
// in range gives false. In CutAt2047 the value is 2047 zeros and then a 1: the cut drops the 1, so
// showui reads as 0 although the full number is 1.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsStartTest,
    ::testing::Values(
        StartCase{"MissingFile", std::nullopt, {false, false}, "[config]\nshowui=0\nseldevice=0\n"},
        StartCase{"One",
                  "[config]\nshowui=1\nseldevice=0\n",
                  {true, false},
                  "[config]\nshowui=1\nseldevice=0\n"},
        StartCase{"Hex",
                  "[config]\nshowui=0x10\nseldevice=0X0\n",
                  {true, false},
                  "[config]\nshowui=1\nseldevice=0\n"},
        StartCase{"Yes",
                  "[config]\nshowui=2\nseldevice=yes\n",
                  {true, false},
                  "[config]\nshowui=1\nseldevice=0\n"},
        StartCase{"NotNumbers",
                  "[config]\nshowui=true\nseldevice=1.0\n",
                  {false, false},
                  "[config]\nshowui=0\nseldevice=0\n"},
        StartCase{"Negative",
                  "[config]\nshowui=-1\nseldevice=0x\n",
                  {true, false},
                  "[config]\nshowui=1\nseldevice=0\n"},
        StartCase{"OutOfRange",
                  "[config]\nshowui=4294967296\nseldevice=0x100000000\n",
                  {false, false},
                  "[config]\nshowui=0\nseldevice=0\n"},
        StartCase{"CutAt2047",
                  "[config]\nshowui=" + std::string(2047, '0') + "1\nseldevice=1\n",
                  {false, true},
                  "[config]\nshowui=0\nseldevice=1\n"},
        StartCase{"OtherSectionsKept",
                  kOtherContent + "[config]\nseldevice=1\n",
                  {false, true},
                  "; kept\n\n\n[other]\nkey=value\n\n\n[config]\nseldevice=1\nshowui=0\n"}),
    [](const auto& info) { return info.param.name; });

struct IntCase
{
    // The quotes make an empty text or a leading blank visible in the output.
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
    const char* text;
    // nullopt means that the text is refused as a whole.
    std::optional<std::int32_t> value;
};

class ProfileIntTest : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(ProfileIntTest, Converts)
{
    EXPECT_EQ(app::settings::parseProfileInt(GetParam().text), GetParam().value)
        << '"' << GetParam().text << '"';
}

// Decimal numbers must fit a signed 32-bit integer. Hexadecimal ones may use all 32 bits and are
// taken as a bit pattern, so 0xFFFFFFFF gives -1 while 0x100000000 has one digit too many. A sign
// may stand once before decimal digits but not after 0x. The text must be a number from end to
// end: "12a" is not 12, and a leading blank is refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProfileIntTest,
    ::testing::Values(
        IntCase{"0", 0}, IntCase{"1", 1}, IntCase{"00012", 12}, IntCase{"+7", 7}, IntCase{"-5", -5},
        IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
        IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
        IntCase{"0x10", 16}, IntCase{"0X1f", 31}, IntCase{"0x1", 1}, IntCase{"0xFFFFFFFF", -1},
        IntCase{"0x100000000", std::nullopt}, IntCase{"0x", std::nullopt},
        IntCase{"0x-1", std::nullopt}, IntCase{"0xg", std::nullopt}, IntCase{"", std::nullopt},
        IntCase{"-", std::nullopt}, IntCase{"+-1", std::nullopt}, IntCase{"yes", std::nullopt},
        IntCase{"true", std::nullopt}, IntCase{"1.0", std::nullopt}, IntCase{"12a", std::nullopt},
        IntCase{" 1", std::nullopt}, IntCase{"99999999999999999999999", std::nullopt}));

TEST(SettingsWrite, ARefusedWriteNamesThePathAndChangesNothing)
{
    TempDir tmp;
    const std::string isFolder = (tmp.path() / "VeltorScanner.ini").string();
    // The folder is not empty, so the check at the end would notice if a write cleared it away to
    // make room for a file.
    fs::create_directories(fs::path(isFolder) / "inside");
    writeText(tmp.path() / "plain", "x");
    // Here the parent is a plain file, so no file can be made below it.
    const std::string belowAFile = (tmp.path() / "plain" / "VeltorScanner.ini").string();

    for (const std::string& path : {isFolder, belowAFile}) {
        try {
            app::settings::writeOptions(profile, path, {true, true});
            // ADD_FAILURE records the failure without throwing or returning, so the second path is
            // still tried.
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
        // Reading the same path does not throw; it gives the default options.
        EXPECT_EQ(app::settings::readOptions(profile, path), app::settings::Options{});
    }
    EXPECT_TRUE(fs::is_directory(fs::path(isFolder) / "inside"));
    EXPECT_EQ(readText(tmp.path() / "plain"), "x");
}

// Named pipes live outside the file system on Windows.
#ifndef _WIN32
TEST(SettingsRead, APipeInTheFilesPlaceReadsAsMissing)
{
    TempDir tmp;
    const std::string path = (tmp.path() / "VeltorScanner.ini").string();
    // Opening a pipe to read normally waits for a writer, so a reader that simply opened this path
    // would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(app::settings::readOptions(profile, path), app::settings::Options{});
    EXPECT_THROW(app::settings::writeOptions(profile, path, {true, false}), std::runtime_error);
    // The refused write must not have put a plain file in place of the pipe.
    EXPECT_TRUE(fs::is_fifo(path));
}
#endif

// The documents folder comes first and the home folder is used when it is empty. With both empty
// the path stays empty; joining a separator and the name would point at the root instead. A folder
// that ends in a separator, on Windows also "/", does not get a second one.
TEST(SettingsPath, DocumentsFolderElseHomeFolderNeverTheRoot)
{
    struct Case
    {
        const char *documents, *home, *path;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\Users\\u\\Documents", "C:\\Users\\u", "C:\\Users\\u\\Documents\\VeltorScanner.ini"},
        {"", "C:\\Users\\u", "C:\\Users\\u\\VeltorScanner.ini"},
        {"C:\\Users\\u\\Docs\\", "C:\\Users\\u", "C:\\Users\\u\\Docs\\VeltorScanner.ini"},
        {"C:/Users/u/Docs/", "", "C:/Users/u/Docs/VeltorScanner.ini"},
#else
        {"/home/u/Documentos", "/home/u", "/home/u/Documentos/VeltorScanner.ini"},
        {"", "/home/u", "/home/u/VeltorScanner.ini"},
        {"/home/u/Docs/", "/home/u", "/home/u/Docs/VeltorScanner.ini"},
#endif
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::settings::settingsFilePath(c.documents, c.home), c.path) << c.documents;
}

// An empty path is what settingsFilePath gives when no folder is known. There is no path to name
// then, so the message uses the bare file name.
TEST(SettingsWrite, NoFolderAtAllIsARefusedWriteReadAsUnticked)
{
    EXPECT_EQ(app::settings::readOptions(profile, ""), app::settings::Options{});
    try {
        app::settings::writeOptions(profile, "", {true, true});
        ADD_FAILURE() << "no error without a path";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to write to VeltorScanner.ini");
    }
}

// The user's own list of allowed origins, and whether what the file says is
// known at all.
TEST(SettingsRead, OriginsMissingBlankSetOrUnreadable)
{
    using State = app::settings::OriginSetting::State;
    struct Case
    {
        // Only a label for failure messages, not part of a test name, so it may hold blanks.
        const char* what;
        std::optional<std::string> file; // nullopt: no file
        State state;
        const char* text;
    };
    // "blank" and "no key" both give an empty text; only the state tells a list left empty on
    // purpose from one that was never written.
    const Case cases[] = {
        {"no file", std::nullopt, State::Missing, ""},
        {"no key", "[config]\nshowui=1\n", State::Missing, ""},
        {"key in another section", "[other]\norigins=https://a.example\n", State::Missing, ""},
        {"blank", "[config]\norigins=\n", State::Set, ""},
        {"a list", "[config]\norigins=https://a.example http://b:8080\n", State::Set,
         "https://a.example http://b:8080"},
    };
    for (const Case& c : cases) {
        // A new folder for each round, so no case can see the file of the one before.
        TempDir tmp;
        const std::string path = (tmp.path() / "VeltorScanner.ini").string();
        if (c.file)
            writeText(path, *c.file);
        const auto setting = app::settings::readOrigins(profile, path);
        EXPECT_EQ(setting.state, c.state) << c.what;
        EXPECT_EQ(setting.text, c.text) << c.what;
        // The path is reported even when nothing was found there.
        EXPECT_EQ(setting.where, path) << c.what;
    }

    // Something in the file's place that cannot be read: not the same as no
    // file, which would let every page in.
    TempDir tmp;
    const std::string isFolder = (tmp.path() / "VeltorScanner.ini").string();
    fs::create_directories(isFolder);
    EXPECT_EQ(app::settings::readOrigins(profile, isFolder).state, State::Unreadable);
    // An empty path counts as no file, not as one that cannot be read.
    EXPECT_EQ(app::settings::readOrigins(profile, "").state, State::Missing);
}

} // namespace
