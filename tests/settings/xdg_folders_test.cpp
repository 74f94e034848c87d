// The user's folders by the XDG rules, below a temporary HOME.
#include "platform/posix/folders/xdg_folders.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// Sets an environment variable for the test's lifetime.
class EnvVar
{
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class XdgFoldersTest : public ::testing::Test
{
protected:
    TempDir home;
    EnvVar homeVar{"HOME", home.str()};
    EnvVar config{"XDG_CONFIG_HOME", home.str() + "/config"};
};

TEST_F(XdgFoldersTest, DocumentsFolderFollowsTheUserDirsAndIsMade)
{
    struct Case
    {
        const char* userDirs; // nullptr: no file
        const char* belowHome;
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papeles\"\n", "/Papeles"},
        {"# mine\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n",
         "/Docs"},
        {nullptr, "/Documents"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.belowHome);
        fs::remove_all(home.path() / "config");
        if (c.userDirs)
            writeText(home.path() / "config" / "user-dirs.dirs", c.userDirs);
        EXPECT_EQ(platform::documentsFolder(), home.str() + c.belowHome);
        EXPECT_TRUE(fs::is_directory(home.str() + c.belowHome));
    }
    EXPECT_EQ(platform::homeFolder(), home.str());
}

TEST_F(XdgFoldersTest, BaseFoldersFollowTheXdgRules)
{
    // Today's base folder below the state folder; an earlier version's below the cache.
    struct Case
    {
        const char* variable;
        std::string (*folder)();
        std::optional<std::string> value;
        const char* belowHome;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME", platform::defaultBaseFolder, std::nullopt, "/.local/state/veltorscan/"},
        {"XDG_STATE_HOME", platform::defaultBaseFolder, home.str() + "/s", "/s/veltorscan/"},
        {"XDG_STATE_HOME", platform::defaultBaseFolder, home.str() + "/s/", "/s/veltorscan/"},
        {"XDG_STATE_HOME", platform::defaultBaseFolder, "relative", "/.local/state/veltorscan/"},
        {"XDG_CACHE_HOME", platform::formerBaseFolder, std::nullopt, "/.cache/veltorscan/"},
        {"XDG_CACHE_HOME", platform::formerBaseFolder, home.str() + "/c/", "/c/veltorscan/"},
        {"XDG_CACHE_HOME", platform::formerBaseFolder, "relative", "/.cache/veltorscan/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
        const EnvVar variable(c.variable, c.value);
        EXPECT_EQ(c.folder(), home.str() + c.belowHome);
    }
}

} // namespace
