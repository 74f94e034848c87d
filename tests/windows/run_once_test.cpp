// The single instance on Windows: the named mutex of the application title, and
// a later start bringing the running instance's application window forward.
#include "platform/windows/desktop/run_once.h"
#include "twain/window_host/win32/application_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

namespace {

// A title of this test process's own, so parallel tests do not meet.
std::string title()
{
    return "Veltorrunonce" + std::to_string(GetCurrentProcessId());
}

} // namespace

TEST(RunOnce, TheFirstInstanceHoldsTheMutexUntilItEnds)
{
    auto first = std::make_unique<platform::RunOnce>(title());
    EXPECT_TRUE(first->acquire(nullptr));
    EXPECT_TRUE(first->acquire(nullptr)); // asking again changes nothing
    platform::RunOnce second(title());
    EXPECT_FALSE(second.acquire(nullptr));
    first.reset();
    platform::RunOnce third(title());
    EXPECT_TRUE(third.acquire(nullptr));
}

TEST(RunOnce, ASecondStartBringsTheRunningWindowBackAndLeavesItsOwnOut)
{
    platform::RunOnce first(title());
    ASSERT_TRUE(first.acquire(nullptr));
    twain::win32::ApplicationWindow running(title());
    ShowWindow(running.handle(), SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(running.handle()));

    // The second instance's own application window bears the same title.
    const HWND own = CreateWindowExA(0, "TApplication", title().c_str(), WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(platform::findApplicationWindow(title(), own), running.handle());
    EXPECT_EQ(platform::findApplicationWindow(title(), running.handle()), own);
    EXPECT_EQ(platform::findApplicationWindow("No such title here", nullptr), nullptr);

    platform::RunOnce second(title());
    EXPECT_FALSE(second.acquire(own));
    EXPECT_FALSE(IsIconic(running.handle())); // restored
    EXPECT_FALSE(IsWindowVisible(own));       // its own stays hidden
    DestroyWindow(own);
}
