// One instance per desktop: in-process for the raise request, and with two
// real processes of the program for the quiet exit of the second.
#include "platform/desktop/run_once.h"
#include "tests/session/temp_dir.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

// The request travels over a socket in the shared runtime folder, so the first holder notices it
// only once its event loop turns, which the qWaitFor below does. By then the second holder has
// been destroyed, so the request must outlive its sender.
TEST(RunOnce, SecondHolderFailsAndRaisesTheFirst)
{
    TempDir runtime;
    platform::RunOnce first("Veltorscanner", QString::fromStdString(runtime.str()));
    QSignalSpy raised(&first, &platform::RunOnce::raiseRequested);
    ASSERT_TRUE(first.acquire());

    {
        platform::RunOnce second("Veltorscanner", QString::fromStdString(runtime.str()));
        EXPECT_FALSE(second.acquire());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 2000));

    // Another title is another program.
    platform::RunOnce other("Otherprogram", QString::fromStdString(runtime.str()));
    // Holds while `first` still keeps its own lock in the same folder, so the title alone has to
    // keep the two apart.
    EXPECT_TRUE(other.acquire());
}

// Writes `bytes` to the socket at `path` and closes it.
void sendTo(const fs::path& path, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays
    // null-terminated. A longer path would be cut and name another socket, which is why the folder
    // in front must stay short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Connecting to a listening Unix socket completes from its backlog without waiting for an
    // accept, so this can run before the event loop turns. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL turns a connection already closed by the peer into a failed send; otherwise
    // SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    ::close(fd);
}

// Only the one request raises the window: other lines, a request cut short
// and one that runs on are dropped; the socket is for this user only.
TEST(RunOnce, OnlyTheRaiseRequestRaises)
{
    TempDir runtime;
    platform::RunOnce first("Veltorscanner", QString::fromStdString(runtime.str()));
    QSignalSpy raised(&first, &platform::RunOnce::raiseRequested);
    ASSERT_TRUE(first.acquire());
    const fs::path socket = runtime.path() / "Veltorscanner";
    struct stat info
    {
    };
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The mask drops the file type bits, which mark a socket here, and leaves the permissions:
    // 0600 is read and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Three ways to be wrong: a complete line with another word, the right word with no newline
    // before the connection closes, and a 101-byte line.
    for (const std::string& junk :
         {std::string("hello\n"), std::string("raise"), std::string(100, 'x') + "\n"})
        sendTo(socket, junk);
    sendTo(socket, "raise\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() >= 1; }, 2000));
    // Another request after the junk had its turn: two raises in all.
    sendTo(socket, "raise\n");
    // Waiting for "at least" lets a surplus raise reach the exact count below instead of running
    // into the timeout. Had "hello" raised too, the count would end at 3, not 2.
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() >= 2; }, 2000));
    EXPECT_EQ(raised.count(), 2);
}

QProcessEnvironment programEnvironment(const fs::path& home, const fs::path& runtime)
{
    // The real environment is the base, so whatever else the program needs to start is still
    // there. Only the variables that decide where it keeps its files and how it meets the desktop
    // are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Without the address the child is not pointed at the session bus of the desktop running the
    // tests.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

fs::path makeRuntimeFolder(const fs::path& home)
{
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    // Replaces the mode instead of adding to it, so the result is 0700 whatever the umask; with
    // umask 022 the new folder would otherwise be 0755. The XDG rules ask for a runtime folder
    // only its owner can enter.
    fs::permissions(runtime, fs::perms::owner_all);
    return runtime;
}

TEST(RunOnce, ALockLeftByAKilledProgramIsTakenOver)
{
    TempDir home;
    const fs::path runtime = makeRuntimeFolder(home.path());
    QProcess killed;
    killed.setProcessEnvironment(programEnvironment(home.path(), runtime));
    killed.start(VELTOR_PROGRAM, {});
    ASSERT_TRUE(killed.waitForStarted());
    // The socket's appearance shows that the program has got as far as holding the instance;
    // killing it sooner could leave nothing to take over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(runtime / "Veltorscanner"); }, 10000));
    killed.kill(); // no chance to clean up: lock file and socket stay behind
    ASSERT_TRUE(killed.waitForFinished());
    // Proves the stale lock is really there, since acquiring in an empty folder would pass without
    // testing the takeover.
    ASSERT_TRUE(fs::exists(runtime / "Veltorscanner.lock"));

    platform::RunOnce next("Veltorscanner", QString::fromStdString(runtime.string()));
    EXPECT_TRUE(next.acquire());
}

// Every file below a folder with its modification time, to see that nothing changed.
std::map<std::string, fs::file_time_type> snapshot(const fs::path& root)
{
    std::map<std::string, fs::file_time_type> files;
    // Folders, sockets and links get a default time, so for them only presence counts: a file made
    // and removed again may touch its folder's time without a difference. The link's own status is
    // asked, so a dangling link does not throw.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = fs::symlink_status(entry).type() == fs::file_type::regular
                                           ? entry.last_write_time()
                                           : fs::file_time_type{};
    return files;
}

TEST(RunOnce, SecondProgramEndsQuietlyTouchingNothing)
{
    TempDir home;
    const fs::path runtime = makeRuntimeFolder(home.path());
    const QProcessEnvironment env = programEnvironment(home.path(), runtime);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(VELTOR_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted());
    const fs::path settings = home.path() / "Documents" / "VeltorScanner.ini";
    // Both signs of a finished start are needed, the socket and the settings written back. A
    // snapshot taken earlier would blame the second program for the first one's own writes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return fs::exists(runtime / "Veltorscanner") &&
                   testing_support::readText(settings).find("seldevice") != std::string::npos;
        },
        10000));
    // A session folder left from before must survive the second start.
    writeText(home.path() / "state" / "veltorscan" / "A17" / "im0000.jpg", "page");
    const auto before = snapshot(home.path());

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VELTOR_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    // Checked before the exit code, which means something only after a normal exit.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

    EXPECT_EQ(snapshot(home.path()), before);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    // Lets the first program finish before its QProcess and then the home folder, declared
    // earlier, are destroyed.
    first.waitForFinished(5000);
}

TEST(ProgramLife, EndingWithTheDesktopSessionSkipsTheCloseHandling)
{
    TempDir home;
    const fs::path runtime = makeRuntimeFolder(home.path());
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path(), runtime));
    program.start(VELTOR_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    const fs::path settings = home.path() / "Documents" / "VeltorScanner.ini";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return fs::exists(runtime / "Veltorscanner") &&
                   testing_support::readText(settings).find("seldevice") != std::string::npos;
        },
        10000));
    writeText(home.path() / "state" / "veltorscan" / "A17" / "im0000.jpg", "page");
    // Read after the start-up write seen above, so a later time could only come from a save on the
    // way out.
    const auto settingsTime = fs::last_write_time(settings);

    program.terminate(); // what the session manager sends at log-off
    ASSERT_TRUE(program.waitForFinished(10000));
    // Unhandled, SIGTERM would end the process and show up as a crash exit; a normal exit with
    // code 0 means the program left through its own shutdown.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The session folder stays for the next run, the settings are not saved,
    // and the single-instance lock is released.
    EXPECT_TRUE(fs::exists(home.path() / "state" / "veltorscan" / "A17" / "im0000.jpg"));
    EXPECT_EQ(fs::last_write_time(settings), settingsTime);
    EXPECT_FALSE(fs::exists(runtime / "Veltorscanner.lock"));
}

TEST(ProgramLife, SessionsOfAnEarlierVersionMoveToTheStateFolderAtStart)
{
    TempDir home;
    const fs::path runtime = makeRuntimeFolder(home.path());
    const fs::path former = home.path() / "cache" / "veltorscan" / "A17";
    writeText(former / "im0000.jpg", "page 0");
    writeText(former / "im0001.jpg", "page 1");
    // A session the earlier version set aside, and the outcomes it kept.
    const fs::path formerKept = home.path() / "cache" / "veltorscan-kept" / "B5";
    writeText(formerKept / "im0000.jpg", "kept page");
    writeText(formerKept / "set-aside.txt", "1700000000");
    writeText(home.path() / "cache" / "veltorscan-outcomes.txt", "outcomes");

    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path(), runtime));
    program.start(VELTOR_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    const fs::path moved = home.path() / "state" / "veltorscan" / "A17";
    const fs::path settings = home.path() / "Documents" / "VeltorScanner.ini";
    // An EXPECT, not an ASSERT, so that a timeout still goes on to end the program below.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return testing_support::readText(settings).find("seldevice") != std::string::npos; },
        10000));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));

    // Moved before the endpoint started, so the first /scan for A17 finds them.
    EXPECT_EQ(testing_support::readText(moved / "im0000.jpg"), "page 0");
    EXPECT_EQ(testing_support::readText(moved / "im0001.jpg"), "page 1");
    // The old places must be gone as well, which tells a move from a copy.
    EXPECT_FALSE(fs::exists(home.path() / "cache" / "veltorscan"));
    const fs::path state = home.path() / "state";
    EXPECT_EQ(testing_support::readText(state / "veltorscan-kept" / "B5" / "im0000.jpg"),
              "kept page");
    EXPECT_EQ(testing_support::readText(state / "veltorscan-kept" / "B5" / "set-aside.txt"),
              "1700000000");
    EXPECT_FALSE(fs::exists(home.path() / "cache" / "veltorscan-kept"));
    EXPECT_EQ(testing_support::readText(state / "veltorscan-outcomes.txt"), "outcomes");
    EXPECT_FALSE(fs::exists(home.path() / "cache" / "veltorscan-outcomes.txt"));
}

} // namespace
