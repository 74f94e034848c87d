// The scan station's own ways in, without a display: start-up, the close
// handling, the two timers, the tray and the desktop-session notifications.
#include "tests/core/station_fixture.h"
#include "tests/endpoint/test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readText;
using testing_support::writeText;

namespace {

using StationTest = core_test::StationFixture;

TEST_F(StationTest, StartsWithTheOptionsReadAndWrittenBack)
{
    writeText(settingsFile, "[config]\nshowui=0x10\nseldevice=yes\n");
    start();
    EXPECT_EQ(view.checked, (app::settings::Options{true, false}));
    EXPECT_EQ(readText(settingsFile),
              testing_support::systemLines("[config]\nshowui=1\nseldevice=0\n"));
    EXPECT_FALSE(view.shown);
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(StationTest, ACloseEndsTheSessionSavesTheOptionsAndHidesToTheTray)
{
    open("A17", "http://localhost/up", 2);
    view.checked.selectDevice = true; // stored only at the close
    view.saveEnabled = view.trashVisible = true;

    station->FormClose();

    EXPECT_FALSE(view.shown);
    EXPECT_NE(readText(settingsFile).find("seldevice=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder("A17")));
    EXPECT_TRUE(session().sessionId.empty());
    EXPECT_TRUE(session().pages.empty());
    EXPECT_FALSE(view.pictureShown());
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_FALSE(view.trashVisible);
    EXPECT_EQ(view.caption, "Veltor Scanner (A17)") << "only the next /scan renames it";
    EXPECT_EQ(view.ended, 0);

    // No session: the tray icon brings nothing up.
    station->CoolTrayIcon1DblClick();
    station->RaiseFromOtherInstance();
    EXPECT_FALSE(view.shown);
}

TEST_F(StationTest, ACloseCancelsTheShowOfAScanThatRanJustBefore)
{
    ASSERT_TRUE(station->SessionWork("A17", "u"));
    EXPECT_TRUE(station->Timer1().isActive());
    station->FormClose();
    EXPECT_FALSE(station->Timer1().isActive());
    loop.advance(500ms);
    EXPECT_FALSE(view.shown) << "an empty window came back after the session ended";
    EXPECT_EQ(view.count("restore"), 0);
}

TEST_F(StationTest, CerrarSavesRemovesTheBaseFolderAndEnds)
{
    writeText(fs::path(base) / "old" / "im0000.jpg", "x");
    view.checked.showUi = true;
    station->N1Click();
    EXPECT_TRUE(station->quitFlag());
    EXPECT_EQ(view.ended, 1);
    EXPECT_FALSE(fs::exists(base));
    EXPECT_NE(readText(settingsFile).find("showui=1"), std::string::npos);
}

TEST_F(StationTest, AnInstallersEndSavesTheOptionsAndKeepsTheUnsentPages)
{
    // An installer replaces the program while a session is open.
    open("A17", "http://localhost/up", 2);
    view.checked.selectDevice = true;
    station->EndForInstaller();
    EXPECT_NE(readText(settingsFile).find("seldevice=1"), std::string::npos);
    EXPECT_TRUE(fs::exists(pagePath("A17", 0)));
    EXPECT_TRUE(fs::exists(pagePath("A17", 1)));
    EXPECT_EQ(view.ended, 0) << "the window ends the program itself";

    // The next start's first /scan of the id has them back.
    station.reset();
    start();
    ASSERT_TRUE(station->SessionWork("A17", "http://localhost/up"));
    EXPECT_EQ(session().pages.size(), 2u);
}

TEST_F(StationTest, SettingsThatCannotBeWrittenAreReportedOnceAndNeverStopAClose)
{
    settingsFile = home.str() + "/blocked/VeltorScanner.ini";
    writeText(home.path() / "blocked", "not a folder");
    start();
    const std::vector<std::string> once{"Unable to write to " + settingsFile};
    EXPECT_EQ(view.errors, once);

    for (const char* id : {"A17", "B2"}) {
        SCOPED_TRACE(id);
        open(id, "u", 1);
        station->FormClose();
        EXPECT_FALSE(view.shown);
        EXPECT_FALSE(fs::exists(folder(id)));
        EXPECT_TRUE(session().sessionId.empty());
    }
    station->N1Click();
    EXPECT_EQ(view.ended, 1);
    EXPECT_EQ(view.errors, once);
}

TEST_F(StationTest, TheTrayAndAnotherStartBringTheWindowBackOnlyForASession)
{
    open("A17", "u", 1);
    view.hideToTray(); // minimized
    station->CoolTrayIcon1DblClick();
    EXPECT_TRUE(view.shown);
    view.hideToTray();
    station->RaiseFromOtherInstance();
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(session().sessionId, "A17");
    EXPECT_TRUE(fs::exists(pagePath("A17", 0)));
}

TEST_F(StationTest, TheEndpointStartsAfterStartUpAndFollowsTheConsole)
{
    EXPECT_TRUE(station->Timer2().isActive());
    EXPECT_FALSE(station->controlServer().active());
    loop.advance(200ms);
    EXPECT_FALSE(station->Timer2().isActive());
    EXPECT_TRUE(station->controlServer().active());
    EXPECT_NE(station->controlServer().port(), 0);

    station->WMWTSSessionChange(2); // console disconnect
    EXPECT_FALSE(station->controlServer().active());
    station->WMWTSSessionChange(5); // lock: ignored
    EXPECT_FALSE(station->controlServer().active());
    station->WMWTSSessionChange(1); // console connect
    EXPECT_TRUE(station->controlServer().active());
}

// A listening socket on loopback: the station of the session just left.
class HeldPort
{
public:
    explicit HeldPort(std::uint16_t port) : m_socket(test_sockets::open(AF_INET))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_held = ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(m_socket, 4) == 0;
    }
    ~HeldPort() { test_sockets::close(m_socket); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return m_held; }

private:
    test_sockets::Socket m_socket;
    bool m_held = false;
};

TEST_F(StationTest, AfterAConsoleConnectAHeldPortIsTriedAgainQuietlyThenReported)
{
    // A fixed port, as 8090 is.
    loop.advance(200ms);
    port = station->controlServer().port();
    station.reset();
    start();
    loop.advance(200ms);
    ASSERT_TRUE(station->controlServer().active());
    ASSERT_EQ(station->controlServer().port(), port);

    // Held for a few seconds: no box, and the endpoint comes once it is free.
    station->WMWTSSessionChange(2);
    auto holder = std::make_unique<HeldPort>(port);
    ASSERT_TRUE(holder->held());
    station->WMWTSSessionChange(1);
    EXPECT_FALSE(station->controlServer().active());
    loop.advance(5s);
    EXPECT_FALSE(station->controlServer().active());
    EXPECT_TRUE(station->endpointRetry().isActive());
    holder.reset();
    loop.advance(1s);
    EXPECT_TRUE(station->controlServer().active());
    EXPECT_FALSE(station->endpointRetry().isActive());
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();

    // Held for good: one box after about 30 s, then no more tries.
    station->WMWTSSessionChange(2);
    holder = std::make_unique<HeldPort>(port);
    ASSERT_TRUE(holder->held());
    station->WMWTSSessionChange(1);
    loop.advance(25s);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    loop.advance(10s);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "Could not bind socket. Address and port are already in use.");
    EXPECT_FALSE(station->endpointRetry().isActive());
    EXPECT_FALSE(station->controlServer().active());

    // A disconnect while trying ends the tries.
    station->WMWTSSessionChange(1);
    EXPECT_TRUE(station->endpointRetry().isActive());
    station->WMWTSSessionChange(2);
    EXPECT_FALSE(station->endpointRetry().isActive());
}

} // namespace

TEST_F(StationTest, ASessionThatCannotOpenSaysWhyWithoutTheClerksFolders)
{
    // A file where the session's folder would go: the folder cannot be made.
    std::filesystem::create_directories(base);
    testing_support::writeText(base + "X1", "not a folder");
    try {
        station->SessionWork("X1", "http://localhost/up");
        FAIL() << "the session opened";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Unable to create the folder"), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("veltorscan") + sep + "X1"), std::string::npos)
            << message;
        EXPECT_EQ(message.find(home.str()), std::string::npos) << message;
    }
}
