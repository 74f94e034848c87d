// The tray icon stand-in on its own: which clicks count, minimize-to-tray, and
// the window's way back.
#include "platform/desktop/tray_icon.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

TEST(TrayIcon, OnlyADoubleClickIsReported)
{
    QWidget window;
    platform::TrayIcon icon(window);
    icon.show();
    auto* tray = icon.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    QSignalSpy doubleClicks(&icon, &platform::TrayIcon::doubleClicked);

    const struct
    {
        QSystemTrayIcon::ActivationReason reason;
        int reported;
    } cases[] = {
        {QSystemTrayIcon::Trigger, 0}, // a single left click does nothing
        {QSystemTrayIcon::Context, 0}, // the menu's business
        {QSystemTrayIcon::MiddleClick, 0},
        {QSystemTrayIcon::DoubleClick, 1},
    };
    for (const auto& c : cases) {
        doubleClicks.clear();
        emit tray->activated(c.reason);
        EXPECT_EQ(doubleClicks.count(), c.reported) << c.reason;
    }
    EXPECT_FALSE(window.isVisible());
}

TEST(TrayIcon, MinimizingHidesAndRestoringShowsInTheNormalState)
{
    QWidget window;
    platform::TrayIcon icon(window);
    icon.setMinimizeToTray(true);
    icon.show();

    icon.RestoreFromTray();
    ASSERT_TRUE(window.isVisible());
    window.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));

    icon.RestoreFromTray();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // Without minimize-to-tray a minimized window stays minimized, not hidden.
    icon.setMinimizeToTray(false);
    window.setWindowState(Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());

    // A tray host coming back leaves the window alone.
    icon.trayHostRestarted();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
