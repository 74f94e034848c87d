// The opt-in diagnostics: nothing unless asked for, one line per note, and
// addresses written down without what may be secret in them.
#include "platform/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Standard error of this program run as a child that writes one note, with
// VELTOR_DIAGNOSTICS set to `value` (unset when nothing).
std::string noteOfChild(const std::optional<std::string>& value)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VELTOR_DIAGNOSTICS=", 19) != 0)
            env.emplace_back(*e);
    if (value)
        env.push_back("VELTOR_DIAGNOSTICS=" + *value);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char self[] = "/proc/self/exe", mode[] = "--write-a-note";
    char* argv[] = {self, mode, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while (spawned == 0 && (n = ::read(err[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    if (spawned == 0)
        ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(Diagnostics, NothingUnlessTheVariableAsksForThem)
{
    const struct
    {
        std::optional<std::string> value;
        bool written;
    } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    const std::regex line(R"(veltor \d\d:\d\d:\d\d\.\d{3} upload: im0001\.jpg taken\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const std::string written = noteOfChild(c.value);
        if (c.written)
            EXPECT_TRUE(std::regex_match(written, line)) << written;
        else
            EXPECT_EQ(written, "");
    }
}

TEST(Diagnostics, AddressesLoseUserQueryAndFragment)
{
    const struct
    {
        const char* url;
        const char* written;
    } cases[] = {
        {"http://127.0.0.1:8080/upload?ticket=7", "http://127.0.0.1:8080/upload"},
        {"https://user:secret@example.org/a/b?x=1#top", "https://example.org/a/b"},
        {"http://user@host", "http://host"},
        {"http://host/p@q?r", "http://host/p@q"},
        {"http://host#frag", "http://host"},
        {"/relative?x", "/relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostics::withoutQuery(c.url), c.written) << c.url;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--write-a-note") == 0) {
        diagnostics::note("upload", "im0001.jpg taken");
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
