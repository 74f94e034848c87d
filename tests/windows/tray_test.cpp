// The tray icon and the console notifications on Windows, driven with real
// window messages to a real hidden owner window whose procedure forwards them
// the way the program's main window does; the icon itself goes to the shell's
// notification area (Wine's explorer here).
#include "platform/windows/desktop/session_notifier.h"
#include "platform/windows/desktop/tray_icon.h"
#include "tests/windows/message_pump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A hidden top-level window whose procedure offers every message to `forward`
// first, as the main window's does, and lets the test watch the menu loop.
class OwnerWindow
{
public:
    OwnerWindow()
    {
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &OwnerWindow::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VeltorTrayTestOwner";
            return RegisterClassW(&wc);
        }();
        m_handle = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(atom)),
                                   L"tray owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), this);
    }
    ~OwnerWindow()
    {
        if (m_handle)
            DestroyWindow(m_handle);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND handle() const { return m_handle; }

    std::function<bool(UINT, WPARAM, LPARAM)> forward;
    // Called once per menu loop when the menu is up and idle.
    std::function<void(HWND menuWindow)> onMenuIdle;
    std::vector<HMENU> menusOpened;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(
                window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<OwnerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (message == WM_INITMENUPOPUP)
                self->menusOpened.push_back(reinterpret_cast<HMENU>(w));
            if (message == WM_ENTERIDLE && w == MSGF_MENU && self->onMenuIdle) {
                auto idle = std::exchange(self->onMenuIdle, nullptr);
                idle(reinterpret_cast<HWND>(l));
            }
            if (self->forward && self->forward(message, w, l))
                return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    HWND m_handle = nullptr;
};

// What the shell holds for `owner`'s icon: NIM_MODIFY only succeeds for an
// icon it has.
bool shellHasIcon(HWND owner)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool shellDeletesIcon(HWND owner)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
}

using windows_test::pumpUntil;

struct MenuItem
{
    UINT id;
    std::wstring text;
    UINT state;
};

std::vector<MenuItem> readMenu(HMENU menu)
{
    std::vector<MenuItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE;
        info.dwTypeData = text;
        info.cch = 63;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info))
            break;
        items.push_back({info.wID, text, info.fState & (MFS_GRAYED | MFS_DEFAULT)});
    }
    return items;
}

void expectTrayMenu(HMENU menu)
{
    const std::vector<MenuItem> items = readMenu(menu);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, platform::kTrayHeadingCommand);
    EXPECT_EQ(items[0].text, L"Esc\u00e1ner");
    EXPECT_EQ(items[0].state, static_cast<UINT>(MFS_GRAYED));
    EXPECT_EQ(items[1].id, platform::kTrayCloseCommand);
    EXPECT_EQ(items[1].text, L"Cerrar");
    EXPECT_EQ(items[1].state, 0u); // enabled, not the default
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(-1));
}

class Tray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(owner.handle(), nullptr);
        tray = std::make_unique<platform::TrayIcon>(
            owner.handle(), LoadIconA(nullptr, IDI_APPLICATION), L"Veltor Scanner");
        tray->onDoubleClick([this] { ++doubleClicks; });
        tray->onClose([this] { ++closes; });
        owner.forward = [this](UINT m, WPARAM w, LPARAM l) {
            return tray && tray->handleMessage(m, w, l);
        };
    }

    LRESULT sendIconEvent(UINT mouseMessage, WPARAM iconId = 1)
    {
        return SendMessageW(owner.handle(), platform::TrayIcon::kCallbackMessage, iconId,
                            static_cast<LPARAM>(mouseMessage));
    }

    // The window outlives what it forwards to.
    void TearDown() override { owner.forward = nullptr; }

    OwnerWindow owner;
    std::unique_ptr<platform::TrayIcon> tray;
    int doubleClicks = 0;
    int closes = 0;
};

} // namespace

TEST(TrayMenu, HoldsTheGreyedHeadingThenCerrarAndNoDefault)
{
    platform::TrayMenu menu;
    ASSERT_NE(menu.handle(), nullptr);
    expectTrayMenu(menu.handle());
}

TEST_F(Tray, OnlyALeftDoubleClickOnOurIconCallsTheDoubleClick)
{
    struct Case
    {
        UINT mouse;
        WPARAM iconId;
        int doubleClicks;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, 1, 0},   {WM_LBUTTONUP, 1, 0},     {WM_MOUSEMOVE, 1, 0},
        {WM_LBUTTONDBLCLK, 1, 1}, {WM_LBUTTONDBLCLK, 2, 0}, // another icon of the window
        {WM_RBUTTONDBLCLK, 1, 0},
    };
    for (const Case& c : cases) {
        doubleClicks = 0;
        sendIconEvent(c.mouse, c.iconId);
        EXPECT_EQ(doubleClicks, c.doubleClicks)
            << "mouse message " << c.mouse << ", icon " << c.iconId;
    }
    EXPECT_EQ(closes, 0);
}

TEST_F(Tray, ShowsTheIconUntilItGoesAndComesBackWithANewTaskbar)
{
    ASSERT_TRUE(tray->show()) << "the shell refused the icon";
    EXPECT_TRUE(tray->added());
    EXPECT_TRUE(shellHasIcon(owner.handle()));

    // A restarted Explorer has lost every icon, then announces its new taskbar.
    ASSERT_TRUE(shellDeletesIcon(owner.handle()));
    ASSERT_FALSE(shellHasIcon(owner.handle()));
    SendMessageW(owner.handle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(shellHasIcon(owner.handle()));
    EXPECT_TRUE(tray->setHint(L"Veltor Scanner (A17)"));

    tray.reset();
    EXPECT_FALSE(shellHasIcon(owner.handle()));
}

// Early at log-on the shell may not take the icon yet: it refuses outright,
// or answers too late although it took the icon. Either way the icon must be
// there once the shell is ready, with no new taskbar to say so. The real shell
// behind a stand-in that refuses while told to.
TEST(TrayAtLogOn, AnIconTheShellRefusedIsTriedAgainUntilItIsThere)
{
    struct Case
    {
        const char* name;
        bool takesItAnyway; // refuses NIM_ADD after passing it on
    };
    const Case cases[] = {{"not ready", false}, {"too slow to answer", true}};
    for (const Case& c : cases) {
        OwnerWindow owner;
        ASSERT_NE(owner.handle(), nullptr);
        bool busy = true;
        int refused = 0;
        auto shell = [&](DWORD message, NOTIFYICONDATAW& data) {
            if (busy && message != NIM_DELETE) {
                if (message == NIM_ADD && c.takesItAnyway)
                    Shell_NotifyIconW(message, &data);
                ++refused;
                return false;
            }
            return Shell_NotifyIconW(message, &data) != FALSE;
        };
        platform::TrayIcon tray(owner.handle(), LoadIconA(nullptr, IDI_APPLICATION),
                                L"Veltor Scanner", shell);
        owner.forward = [&](UINT m, WPARAM w, LPARAM l) { return tray.handleMessage(m, w, l); };

        EXPECT_FALSE(tray.show()) << c.name;
        EXPECT_FALSE(tray.added()) << c.name;
        // Still refused at the first retry.
        EXPECT_TRUE(pumpUntil([&] { return refused > 2; })) << c.name;
        EXPECT_FALSE(tray.added()) << c.name;

        busy = false;
        EXPECT_TRUE(pumpUntil([&] { return tray.added(); })) << c.name;
        EXPECT_TRUE(shellHasIcon(owner.handle())) << c.name;
        // Once there, it is left alone: no retry timer is left running.
        EXPECT_FALSE(KillTimer(owner.handle(), platform::TrayIcon::kRetryTimerId)) << c.name;
        owner.forward = nullptr; // the tray goes first
    }
}

TEST_F(Tray, ANewTaskbarAddsNoIconThatWasNeverShown)
{
    SendMessageW(owner.handle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(tray->added());
    EXPECT_FALSE(shellHasIcon(owner.handle()));
    EXPECT_FALSE(tray->setHint(L"Veltor Scanner"));
}

TEST_F(Tray, RightClickOpensTheMenuAndOnlyCerrarCloses)
{
    struct Case
    {
        const char* name;
        std::vector<WPARAM> keys; // typed into the open menu
        int closes;
    };
    // Up from no selection lands on the last item, "Cerrar"; Escape leaves the
    // menu; the greyed heading cannot be chosen.
    const Case cases[] = {
        {"Escape", {VK_ESCAPE}, 0},
        {"Cerrar", {VK_UP, VK_RETURN}, 1},
        {"heading", {VK_UP, VK_UP, VK_RETURN}, 0},
    };
    for (const Case& c : cases) {
        closes = 0;
        owner.menusOpened.clear();
        owner.onMenuIdle = [&](HWND menuWindow) {
            // What the user sees, read while it is open; the keys go in whatever
            // it holds, or the menu would never close.
            if (!owner.menusOpened.empty())
                expectTrayMenu(owner.menusOpened.back());
            for (WPARAM key : c.keys) {
                PostMessageW(menuWindow, WM_KEYDOWN, key, 0);
                PostMessageW(menuWindow, WM_KEYUP, key, 0);
            }
        };
        sendIconEvent(WM_RBUTTONUP); // returns when the menu has closed
        ASSERT_EQ(owner.menusOpened.size(), 1u) << c.name;
        EXPECT_EQ(closes, c.closes) << c.name;
        EXPECT_EQ(doubleClicks, 0) << c.name;
    }
}

TEST_F(Tray, CerrarMayEndTheTrayItCameFrom)
{
    tray->onClose([this] { tray.reset(); });
    owner.onMenuIdle = [](HWND menuWindow) {
        PostMessageW(menuWindow, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    };
    sendIconEvent(WM_RBUTTONUP);
    EXPECT_EQ(tray, nullptr);
}

class SessionChanges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(owner.handle(), nullptr);
        notifier = std::make_unique<platform::SessionNotifier>(
            owner.handle(), [this](int r) { reasons.push_back(r); });
        owner.forward = [this](UINT m, WPARAM w, LPARAM l) {
            return notifier && notifier->handleMessage(m, w, l);
        };
    }

    // The window outlives what it forwards to.
    void TearDown() override { owner.forward = nullptr; }

    OwnerWindow owner;
    std::unique_ptr<platform::SessionNotifier> notifier;
    std::vector<int> reasons;
};

TEST_F(SessionChanges, ConsoleConnectAndDisconnectAreReportedTheRestIgnored)
{
    EXPECT_TRUE(notifier->registered());
    struct Case
    {
        WPARAM wtsReason;
        std::vector<int> reported;
    };
    // The station acts on 1 (connect) and 2 (disconnect), as the Linux notifier reports them.
    const Case cases[] = {
        {WTS_CONSOLE_CONNECT, {1}},  {WTS_CONSOLE_DISCONNECT, {2}}, {WTS_REMOTE_CONNECT, {}},
        {WTS_REMOTE_DISCONNECT, {}}, {WTS_SESSION_LOGON, {}},       {WTS_SESSION_LOCK, {}},
        {WTS_SESSION_UNLOCK, {}},
    };
    for (const Case& c : cases) {
        reasons.clear();
        SendMessageW(owner.handle(), WM_WTSSESSION_CHANGE, c.wtsReason, 1);
        EXPECT_EQ(reasons, c.reported) << "reason " << c.wtsReason;
    }
}

TEST_F(SessionChanges, OtherMessagesAreLeftToTheWindow)
{
    EXPECT_FALSE(notifier->handleMessage(WM_TIMER, WTS_CONSOLE_CONNECT, 0));
    EXPECT_TRUE(notifier->handleMessage(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1));
    EXPECT_TRUE(reasons.empty());
}
