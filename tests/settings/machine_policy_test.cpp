// The administrator's allowed origins for every user of a Linux machine, in
// the XDG config folders.
#include "platform/posix/ini/machine_policy.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using State = app::settings::OriginSetting::State;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// One row of the table: what lies in the two config folders before the call, and the state, text
// and place the call must report.
struct PolicyCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* what;
    // What the two config folders hold in veltorscan/VeltorScanner.ini
    // (nullopt: nothing; "/": a folder in the file's place).
    std::optional<std::string> first, second;
    State state;
    const char* text;
    int where; // 1 or 2: the folder named; 0: none
};

class MachinePolicyTest : public ::testing::TestWithParam<PolicyCase>
{
protected:
    TempDir tmp;
    std::string folder(int n) const { return (tmp.path() / ("xdg" + std::to_string(n))).string(); }
    std::string file(int n) const { return folder(n) + "/veltorscan/VeltorScanner.ini"; }
    // Makes the config folder even when there is no content, so nullopt means a folder without the
    // file, not a missing folder.
    void lay(int n, const std::optional<std::string>& content) const
    {
        fs::create_directories(folder(n));
        if (!content)
            return;
        if (*content == "/")
            fs::create_directories(file(n));
        else
            writeText(file(n), *content);
    }
};

TEST_P(MachinePolicyTest, FirstConfigFolderHoldingTheFileDecides)
{
    const PolicyCase& c = GetParam();
    lay(1, c.first);
    lay(2, c.second);
    // Relative and empty entries are skipped.
    const std::string dirs = "relative/xdg:" + folder(1) + "::" + folder(2) + "/";
    // The list is passed in directly, so these cases do not depend on the environment of the
    // machine.
    const auto setting = platform::readMachineOrigins(dirs.c_str());
    EXPECT_EQ(setting.state, c.state);
    EXPECT_EQ(setting.text, c.text);
    if (c.where) {
        // Both sides are normalized because the second folder is listed with a trailing slash,
        // which may leave a double slash in the reported path.
        EXPECT_EQ(fs::path(setting.where).lexically_normal(),
                  fs::path(file(c.where)).lexically_normal());
    }
}

// The search ends at the first file found, whatever it holds. Without the key the answer is
// Missing with place 1, although the second folder has origins; a folder in the file's place gives
// Unreadable and does not fall through either. A key with no value is Set with empty text, which
// differs from Missing.
INSTANTIATE_TEST_SUITE_P(
    Folders, MachinePolicyTest,
    ::testing::Values(
        PolicyCase{"NoPolicy", std::nullopt, std::nullopt, State::Missing, "", 0},
        PolicyCase{"InTheSecond", std::nullopt, "[config]\norigins=https://app.example.com\n",
                   State::Set, "https://app.example.com", 2},
        PolicyCase{"TheFirstWins", "[config]\norigins=http://intranet\n",
                   "[config]\norigins=https://app.example.com\n", State::Set, "http://intranet", 1},
        PolicyCase{"AFileWithoutTheKeyStillDecides", "[config]\n",
                   "[config]\norigins=https://app.example.com\n", State::Missing, "", 1},
        PolicyCase{"Blank", "[config]\norigins=\n", std::nullopt, State::Set, "", 1},
        PolicyCase{"UnreadableAllowsNothingAfterIt", "/",
                   "[config]\norigins=https://app.example.com\n", State::Unreadable, "", 1}),
    [](const auto& info) { return std::string(info.param.what); });

// The call without an argument takes its folders from XDG_CONFIG_DIRS. The CR LF line ends in the
// file must not show up in the text.
TEST(MachinePolicy, FollowsXdgConfigDirs)
{
    TempDir tmp;
    writeText(tmp.path() / "veltorscan" / "VeltorScanner.ini",
              "[config]\r\norigins=https://app.example.com\r\n");
    const char* before = std::getenv("XDG_CONFIG_DIRS");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_CONFIG_DIRS", tmp.str().c_str(), 1);
    const auto setting = platform::readMachineOrigins();
    // Put back before the checks, for later tests in the same process. A variable that was not set
    // is removed again, as an empty one is not the same thing.
    if (saved)
        ::setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(setting.state, State::Set);
    EXPECT_EQ(setting.text, "https://app.example.com");
}

} // namespace
