// The window host on Windows: the application window's hooks, the 100 ms
// timer that keeps an enabled source pumped, image delivery, errors that may
// not cross the window procedure, the source selection dialog, and one whole
// acquisition through Wine's DSM with nothing but the message loop driving it.
#include "platform/system/global_memory.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/windows/message_pump.h"
#include "tests/windows/virtual_source/page_pattern.h"
#include "twain/window_host/select_source_texts.h"
#include "twain/window_host/win32/select_source_dialog.h"
#include "twain/window_host/win32/twain_manager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using twain::win32::ApplicationWindow;
using twain::win32::TFormSelectSource;
using twain::win32::WindowMessage;
namespace trip = fakes::trip;
namespace fs = std::filesystem;

using windows_test::pumpUntil;

// Reads at most 255 characters, and the zeroed buffer makes the result an empty string when the
// call copies nothing.
std::string windowText(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A window's rectangle in its parent's client coordinates.
RECT placeIn(HWND window, HWND parent)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    // The desktop stands for screen coordinates. A RECT is laid out as two POINTs, hence the count
    // of 2: both corners are converted in one call.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The panel and buttons of the selection dialog at each width, with the
// sizes `m`: the buttons follow the right edge.
void expectLayout(const TFormSelectSource& form, const twain::win32::SelectSourceMetrics& m,
                  const std::vector<int>& widths)
{
    for (int width : widths) {
        // SetWindowPos sends its size messages before it returns, so the children are already in
        // place when they are measured below. SWP_NOMOVE makes the two zeros for the position
        // irrelevant.
        SetWindowPos(form.handle(), nullptr, 0, 0, width, m.outerHeight, SWP_NOMOVE | SWP_NOZORDER);
        RECT client{};
        GetClientRect(form.handle(), &client);
        const RECT panel = placeIn(form.buttonPanel(), form.handle());
        EXPECT_EQ(panel.bottom, client.bottom) << width;
        EXPECT_EQ(panel.bottom - panel.top, m.panelHeight) << width;
        EXPECT_EQ(panel.right - panel.left, client.right) << width;
        const RECT list = placeIn(form.list(), form.handle());
        EXPECT_EQ(list.top, 0) << width;
        EXPECT_EQ(list.bottom, panel.top) << width;
        // The buttons are measured in the panel's coordinates. The panel has just been checked to
        // be as wide as the client area, so client.right also serves as the panel's right edge
        // below.
        const RECT ok = placeIn(form.okButton(), form.buttonPanel());
        const RECT cancel = placeIn(form.cancelButton(), form.buttonPanel());
        EXPECT_EQ(cancel.right - cancel.left, m.buttonWidth) << width;
        EXPECT_EQ(cancel.bottom - cancel.top, m.buttonHeight) << width;
        EXPECT_EQ(ok.right - ok.left, m.buttonWidth) << width;
        EXPECT_EQ(cancel.right, client.right - m.buttonGap) << width;
        EXPECT_EQ(ok.right, cancel.left - m.buttonGap) << width;
        // Integer division: with an odd amount of free height the spare pixel ends up below the
        // buttons.
        EXPECT_EQ(cancel.top, (m.panelHeight - m.buttonHeight) / 2) << width;
        EXPECT_EQ(ok.top, cancel.top) << width;
    }
}

// A 1x1 24-bit DIB in global memory, as a source hands one over.
TW_HANDLE onePixel()
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // The 4 extra bytes are the single pixel row: three colour bytes padded to a multiple of four,
    // as DIB rows must be. Only the header is filled in, since no test looks at the colour. The
    // block is returned unlocked, and whoever receives the handle has to free it.
    void* block = platform::globalAlloc(sizeof header + 4);
    std::memcpy(platform::globalLock(block), &header, sizeof header);
    platform::globalUnlock(block);
    return block;
}

// The window host over the scripted DSM with one source, open and enabled.
class Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ids start at 1 while the manager's indexes start at 0, so SourceAt(1) is "Second" with
        // Id 2.
        dsm.script().sources = {fakes::sourceIdentity(1, "First"),
                                fakes::sourceIdentity(2, "Second")};
        // Records the messages that get as far as the application's own handler. Tests compare
        // this list with the ProcessEvent calls to tell whether a source kept a message for
        // itself.
        application.onMessage = [this](WindowMessage& message) {
            seenByApplication.push_back(message.message);
            return false;
        };
        manager.SetFolderProvider(dsm.folders());
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        // Nobody hands the window to the manager here, so equality means that it found the
        // application window by itself.
        ASSERT_EQ(manager.WindowHandle(), application.handle());
    }

    // Opens the source before enabling it and asks for no user interface. Nothing is asserted
    // here: a test that depends on the enabled state checks IsEnabled or waits for events.
    // Notifications and transfer steps have to be scripted before this call if the first event is
    // to find them.
    twain::TTwainSource* enableSource(int index)
    {
        twain::TTwainSource* source = manager.SourceAt(index);
        source->ShowUI = false;
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        return source;
    }

    // Returns a fresh copy on each call, so a polling condition sees new events, and a caller must
    // copy an element out before the temporary vector goes away.
    std::vector<fakes::Call> processEvents() { return dsm.script().callsOf(trip::ProcessEvent); }

    // Members are destroyed in reverse order, so the manager goes first and still has both the
    // window and the scripted DSM while it shuts down.
    fakes::ScriptedDsm dsm;
    ApplicationWindow application{"Veltor host test"};
    twain::TTwainManager manager;
    std::vector<UINT> seenByApplication;
};

} // namespace

TEST_F(Host, TheTimerSendsWmUserEvery100MsWhileASourceIsEnabled)
{
    // The timer already exists once the DSM is open, but it stays off until a source is enabled.
    ASSERT_NE(manager.EventTimer(), nullptr);
    EXPECT_EQ(manager.EventTimer()->interval(), 100u);
    EXPECT_FALSE(manager.EventTimer()->enabled());
    twain::TTwainSource* source = enableSource(0);
    ASSERT_TRUE(source->IsEnabled());
    EXPECT_TRUE(manager.EventTimer()->enabled());

    // The system's timer ticks.
    ASSERT_TRUE(pumpUntil([&] { return !processEvents().empty(); }, std::chrono::seconds(30)));
    // Each tick sends one WM_USER, and with it one event to the source.
    for (int tick = 0; tick < 3; ++tick) {
        const std::size_t before = processEvents().size();
        // Sending WM_TIMER by hand runs the tick inside this call. No messages are pumped between
        // the two counts, so a real tick cannot slip in and the count must grow by exactly one.
        SendMessageA(manager.EventTimer()->window(), WM_TIMER, twain::win32::EventTimer::kTimerId,
                     0);
        EXPECT_EQ(processEvents().size(), before + 1) << "tick " << tick;
    }
    // Covers the real ticks as well as the three sent by hand. The time is 0 because WM_USER is
    // sent straight to the window and has no queue record to take a time from.
    for (const fakes::Call& call : processEvents()) {
        ASSERT_TRUE(call.message);
        EXPECT_EQ(call.message->message, UINT(WM_USER));
        EXPECT_EQ(call.message->hwnd, application.handle());
        EXPECT_EQ(call.message->time, 0u);
    }
    source->SetEnableDS(false);
    EXPECT_FALSE(manager.EventTimer()->enabled());
}

TEST_F(Host, AMessageTheSourceTakesNeverReachesTheApplication)
{
    struct Case
    {
        const char* what;
        std::deque<TW_UINT16> notifications;
        bool applicationSees;
    };
    // With an empty list the scripted source does not claim the event. With MSG_NULL it claims the
    // event but asks for nothing more, which is enough to keep it from the application.
    const Case cases[] = {
        {"not the source's", {}, true},
        {"the source's (MSG_NULL)", {MSG_NULL}, false},
    };
    constexpr UINT kMessage = WM_APP + 7;
    for (const Case& c : cases) {
        twain::TTwainSource* source = enableSource(1);
        manager.StopEventTimer(); // only the posted message reaches the hook
        // Drops the calls made while opening and enabling, so the first ProcessEvent found below
        // belongs to the posted message.
        dsm.script().calls.clear();
        dsm.script().notifications = c.notifications;
        seenByApplication.clear();
        PostMessageA(application.handle(), kMessage, 11, 22);
        ASSERT_TRUE(pumpUntil([&] { return !processEvents().empty(); }, std::chrono::seconds(20)))
            << c.what;
        const fakes::Call call = processEvents().front();
        EXPECT_EQ(call.message->message, kMessage) << c.what;
        EXPECT_EQ(call.message->wParam, 11u) << c.what;
        EXPECT_EQ(call.message->lParam, 22) << c.what;
        // The event also carries the pointer's screen position, which is compared with the
        // position read here.
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(call.message->x, cursor.x) << c.what;
        EXPECT_EQ(call.message->y, cursor.y) << c.what;
        // Only the enabled source was offered the message.
        EXPECT_EQ(call.dest->Id, 2u) << c.what;
        const bool seen = std::find(seenByApplication.begin(), seenByApplication.end(), kMessage) !=
                          seenByApplication.end();
        EXPECT_EQ(seen, c.applicationSees) << c.what;
        // Disabled first and closed after, the reverse of enableSource, so the next case starts
        // with no open source.
        source->SetEnableDS(false);
        source->SetOpenDS(false);
    }
}

TEST_F(Host, WithNoOpenSourceTheHookLeavesEveryMessageAlone)
{
    // The DSM is open from SetUp, but none of its sources is. WM_USER must then cause no DSM call
    // at all and still reach the application.
    dsm.script().calls.clear();
    EXPECT_EQ(SendMessageA(application.handle(), WM_USER, 0, 0), 0);
    EXPECT_TRUE(dsm.script().calls.empty());
    // The list was not cleared beforehand, so an exact match also shows that SetUp brought no
    // message to the application's handler.
    EXPECT_EQ(seenByApplication, std::vector<UINT>{UINT(WM_USER)});
}

TEST_F(Host, AHandlerErrorInsideTheHookGoesToTheErrorHandlingAndTheLoopGoesOn)
{
    std::vector<std::string> errors;
    // The error arrives as an exception_ptr, because a C++ exception must not unwind through the
    // window procedure. Rethrowing it here is the way to get at its text.
    application.onError = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    };
    bool finished = false;
    manager.OnAcquireFinished = [&](auto*, int, bool) { finished = true; };
    // Throws from deep inside the transfer, which itself runs inside the hook that handled the
    // timer's WM_USER.
    manager.OnImageAcquired = [](auto*, int, const twain::DisplayBitmap&, bool&) {
        throw std::runtime_error("Disk full");
    };
    // A one-pixel page behind MSG_XFERREADY.
    dsm.script().notifications = {MSG_XFERREADY};
    // A step pairs the return code with an action on the call's data. For a native transfer the
    // data points to a TW_HANDLE that the source fills in, and the block then belongs to the
    // receiver.
    dsm.script().queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [](TW_MEMREF data) {
                                                         *static_cast<TW_HANDLE*>(data) =
                                                             onePixel();
                                                     }});
    enableSource(0);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(errors, std::vector<std::string>{"Disk full"});
    // The end of the acquisition is reported even though the image handler threw.
    EXPECT_TRUE(finished);
    // The acquisition was closed and the manager reset: hooked and open again.
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_FALSE(manager.EventTimer()->enabled());
    dsm.script().calls.clear();
    // Enabling the other source and waiting for an event shows that the hook and the timer work
    // again after the reset.
    enableSource(1);
    ASSERT_TRUE(pumpUntil([&] { return !processEvents().empty(); }, std::chrono::seconds(20)));
}

// --- every message to the source, the turn between pages, callbacks, DPI ---

namespace {

// A window of the program's own (the main window, a driver's dialog): records
// what reaches its window procedure.
class RecordingWindow
{
public:
    RecordingWindow()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VeltorRecordingWindow";
        // From the second window on this registration fails because the class already exists. The
        // result is ignored and the first registration is used.
        RegisterClassExW(&windowClass);
        m_handle = CreateWindowExW(0, L"VeltorRecordingWindow", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        // Set only after creation, so the messages sent during CreateWindowExW find no object and
        // are not recorded.
        SetWindowLongPtrW(m_handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // WM_DESTROY and what follows it still reach proc from here. The members outlive the
    // destructor's body, so recording them works.
    ~RecordingWindow() { DestroyWindow(m_handle); }
    // The window stores this object's address, so a copy or a move would leave it pointing at the
    // wrong object.
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    HWND handle() const { return m_handle; }
    bool saw(UINT message) const
    {
        return std::find(m_seen.begin(), m_seen.end(), message) != m_seen.end();
    }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The pointer is null until the constructor has stored it. Recording does not consume the
        // message: the default procedure gets each one as well.
        if (auto* self =
                reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->m_seen.push_back(message);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_handle = nullptr;
    std::vector<UINT> m_seen;
};

// The program's loop: every queued message through the application window.
bool loopUntil(ApplicationWindow& application, const std::function<bool()>& done,
               std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is checked only between two rounds of messages, so a long transfer inside
        // dispatchQueued may run past it.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wakes on any input or after 20 ms, so the condition is looked at again even when no
        // message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        // Empties the queue before the condition is checked again. When the loop ends, a message
        // taken from the queue has therefore been fully dispatched or swallowed.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            application.dispatchQueued(message);
    }
    return true;
}

// From the range reserved for applications, so Windows does not send it by itself and a sighting
// must come from the test's own post.
constexpr UINT kProbe = WM_APP + 21;

} // namespace

TEST_F(Host, TheLoopOffersEveryOtherWindowsMessageAsItCameAndOnlyOnce)
{
    struct Case
    {
        const char* what;
        std::deque<TW_UINT16> notifications;
        bool windowSees;
    };
    const Case cases[] = {
        {"not the source's: the window gets it", {}, true},
        {"the source's (its dialog's Tab): the window never sees it", {MSG_NULL}, false},
    };
    for (const Case& c : cases) {
        // A new window for each case, so what it saw in the previous one does not count.
        RecordingWindow window;
        twain::TTwainSource* source = enableSource(0);
        // A timer tick would add ProcessEvent calls of its own and could use up the scripted
        // notification.
        manager.StopEventTimer();
        dsm.script().calls.clear();
        dsm.script().notifications = c.notifications;
        PostMessageW(window.handle(), kProbe, 5, 6);
        ASSERT_TRUE(loopUntil(
            application, [&] { return !processEvents().empty(); }, std::chrono::seconds(20)))
            << c.what;
        const fakes::Call call = processEvents().front();
        // The source gets the handle of the window the message was meant for, not the application
        // window's.
        EXPECT_EQ(call.message->hwnd, window.handle()) << c.what;
        EXPECT_EQ(call.message->message, kProbe) << c.what;
        EXPECT_EQ(call.message->wParam, 5u) << c.what;
        EXPECT_NE(call.message->time, 0u) << c.what; // the queue's own record
        EXPECT_EQ(window.saw(kProbe), c.windowSees) << c.what;
        source->SetEnableDS(false);
        source->SetOpenDS(false);
    }

    // The application window's messages reach the sources once, through its hook.
    enableSource(0);
    manager.StopEventTimer();
    dsm.script().calls.clear();
    PostMessageW(application.handle(), kProbe, 7, 8);
    // Waits for the application's handler, not for the first ProcessEvent. By then the message has
    // gone all the way through, so a second offer by the loop itself would show in the count
    // below.
    ASSERT_TRUE(loopUntil(
        application,
        [&] {
            return std::find(seenByApplication.begin(), seenByApplication.end(), kProbe) !=
                   seenByApplication.end();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(processEvents().size(), 1u);
}

TEST_F(Host, BetweenPagesTheWindowAnswersAndTheSourceStartsNoSecondLoop)
{
    RecordingWindow window;
    int pages = 0;
    bool seenBeforeSecondPage = false;
    bool finished = false;
    bool readyAgain = false;
    // The source says again that it has pages, for the application window's
    // next WM_USER.
    dsm.script().intercept = [&](const fakes::Call& call, TW_IDENTITY*, TW_MEMREF data) {
        if (!readyAgain || call.triplet != trip::ProcessEvent || !call.message ||
            call.message->message != WM_USER)
            return std::optional<TW_UINT16>();
        readyAgain = false;
        static_cast<TW_EVENT*>(data)->TWMessage = MSG_XFERREADY;
        return std::optional<TW_UINT16>(TWRC_DSEVENT);
    };
    manager.OnImageAcquired = [&](auto*, int, const twain::DisplayBitmap&, bool&) {
        // While page 1 is being stored, two messages are queued: the probe for the window and a
        // WM_USER that makes the source report pages again. By page 2 both must have been handled:
        // the window saw the probe, and readyAgain is false because the source was asked.
        if (++pages == 1) {
            // Something arrives for the window while the first page is stored.
            PostMessageW(window.handle(), kProbe, 0, 0);
            readyAgain = true;
            PostMessageW(application.handle(), WM_USER, 0, 0);
        } else if (pages == 2) {
            seenBeforeSecondPage = window.saw(kProbe) && !readyAgain;
        }
    };
    manager.OnAcquireFinished = [&](auto*, int, bool) { finished = true; };
    // Three pending pages need three scripted transfers. If the repeated MSG_XFERREADY started a
    // nested transfer loop, the pages or the NativeXfer calls would no longer come to exactly
    // three.
    dsm.script().pending = 3;
    for (int i = 0; i < 3; ++i)
        dsm.script().queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [](TW_MEMREF data) {
                                                             *static_cast<TW_HANDLE*>(data) =
                                                                 onePixel();
                                                         }});
    dsm.script().notifications = {MSG_XFERREADY};
    enableSource(0);
    ASSERT_TRUE(loopUntil(
        application, [&] { return finished; }, std::chrono::seconds(30)));
    EXPECT_TRUE(seenBeforeSecondPage);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(dsm.script().callsOf(trip::NativeXfer).size(), 3u);
}

TEST_F(Host, ASourceMakesItsWindowsSystemDpiAware)
{
    using ContextFn = HANDLE(WINAPI*)();
    using SetContextFn = HANDLE(WINAPI*)(HANDLE);
    using EqualFn = BOOL(WINAPI*)(HANDLE, HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // Looked up at run time, because a direct import would keep the program from starting on a
    // Windows without these functions.
    const auto get = reinterpret_cast<ContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    const auto set = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
    const auto equal = reinterpret_cast<EqualFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    if (!get || !set || !equal)
        GTEST_SKIP() << "this Windows has no thread DPI awareness";
    const HANDLE systemAware = reinterpret_cast<HANDLE>(INT_PTR(-2));
    // Per monitor, version 2 where the system has it (Wine 8 has only the first).
    HANDLE perMonitor = reinterpret_cast<HANDLE>(INT_PTR(-4));
    // The call returns the previous context, or null when the system does not know the requested
    // one. The result therefore serves both as the test for support and as the value to restore at
    // the end.
    HANDLE before = set(perMonitor);
    if (!before) {
        perMonitor = reinterpret_cast<HANDLE>(INT_PTR(-3));
        before = set(perMonitor);
    }
    ASSERT_TRUE(equal(get(), perMonitor));
    // Stays empty if EnableDS is never called, which is told apart from a call made with the wrong
    // awareness.
    std::optional<bool> atEnable;
    dsm.script().intercept = [&](const fakes::Call& call, TW_IDENTITY*, TW_MEMREF) {
        // Read inside the call itself, since the thread's context at that moment decides the
        // awareness of windows the source creates there.
        if (call.triplet == trip::EnableDS)
            atEnable = equal(get(), systemAware) != FALSE;
        return std::optional<TW_UINT16>();
    };
    enableSource(0);
    ASSERT_TRUE(atEnable.has_value());
    EXPECT_TRUE(*atEnable);
    EXPECT_TRUE(equal(get(), perMonitor)); // the program's own windows are not
    set(before);
}

TEST_F(Host, ATwain2CallbackFromAnotherThreadArrivesThroughTheApplicationWindow)
{
    // A TWAIN 2 DSM this time.
    manager.SetOpenDSM(false);
    dsm.script().twain2 = true;
    manager.SetOpenDSM(true);
    ASSERT_TRUE(manager.IsTWAIN2DSM());
    bool finished = false;
    manager.OnAcquireFinished = [&](auto*, int, bool) { finished = true; };
    dsm.script().pending = 1;
    dsm.script().queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [this](TW_MEMREF data) {
                                                         // The page must come from the DSM's own allocator,
                                                         // so that the count of frees below can show which
                                                         // function released it. The 44 bytes of the
                                                         // one-pixel DIB fit into the 64, and the temporary
                                                         // block is freed here.
                                                         TW_HANDLE block =
                                                             dsm.script().allocate(64);
                                                         const TW_HANDLE pixel = onePixel();
                                                         std::memcpy(platform::globalLock(block),
                                                                     platform::globalLock(pixel),
                                                                     platform::globalSize(pixel));
                                                         platform::globalFree(pixel);
                                                         *static_cast<TW_HANDLE*>(data) = block;
                                                     }});
    twain::TTwainSource* source = enableSource(0);
    ASSERT_TRUE(source->IsEnabled());
    manager.StopEventTimer(); // only the callback may start the transfer
    // Starts as a failure, so success can only come from the callback.
    TW_UINT16 answered = TWRC_FAILURE;
    // This thread waits in join and handles no messages meanwhile. The callback must therefore
    // queue its notice and return: sending a message and waiting for the answer would block both
    // threads. The transfer starts only in the loop below.
    std::thread([&] { answered = dsm.script().invokeCallback(1, MSG_XFERREADY); }).join();
    EXPECT_EQ(answered, TWRC_SUCCESS);
    ASSERT_TRUE(loopUntil(
        application, [&] { return finished; }, std::chrono::seconds(30)));
    EXPECT_EQ(dsm.script().callsOf(trip::NativeXfer).size(), 1u);
    EXPECT_EQ(dsm.script().frees, 1); // the page, with the DSM's function
}

// --- the source selection dialog ---

TEST(SelectSourceForm, BuiltInCodeWithItsSizesTextsAndPlace)
{
    TFormSelectSource form;
    ASSERT_NE(form.handle(), nullptr);
    EXPECT_EQ(windowText(form.handle()), twain::SelectSourceCaption);
    EXPECT_EQ(windowText(form.okButton()), "&OK");
    EXPECT_EQ(windowText(form.cancelButton()), "&Cancel");
    const LONG style = GetWindowLongA(form.handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_THICKFRAME);
    // Resizable and with a close box, but without minimize and maximize boxes.
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(GetWindowLongA(form.okButton(), GWL_STYLE) & BS_DEFPUSHBUTTON);

    // Sized for the DPI of the monitor it is on (the display's, here).
    HDC screen = GetDC(nullptr);
    const UINT screenDpi = UINT(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(form.dpi(), screenDpi);
    const twain::win32::SelectSourceMetrics m = TFormSelectSource::metricsFor(form.dpi());
    RECT outer{};
    GetWindowRect(form.handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, m.outerWidth);
    EXPECT_EQ(outer.bottom - outer.top, m.outerHeight);
    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoA(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor);
    // Centred in the work area, without the taskbar, of the monitor under the pointer. A work area
    // from 0 to 1920 and a width of 300 give a left edge of (0 + 1920 - 300) / 2 = 810.
    EXPECT_EQ(outer.left, (monitor.rcWork.left + monitor.rcWork.right - m.outerWidth) / 2);
    EXPECT_EQ(outer.top, (monitor.rcWork.top + monitor.rcWork.bottom - m.outerHeight) / 2);
    // Checked at the initial width and again 40 % wider, for example 300 and 420, to show that the
    // buttons move with the right edge.
    expectLayout(form, m, {m.outerWidth, m.outerWidth * 7 / 5});
}

TEST(SelectSourceForm, SizesScaleWithTheDpi)
{
    using twain::win32::SelectSourceMetrics;
    struct Case
    {
        UINT dpi;
        SelectSourceMetrics expected;
    };
    // Each size is the 96 DPI value times dpi / 96, rounded to the nearest with halves going up.
    // At 120 DPI, 41 gives 51.25 and so 51, and 6 gives 7.5 and so 8. At 144 DPI, 75 gives 112.5
    // and so 113.
    const Case cases[] = {
        {96, {300, 200, 41, 75, 25, 6}},
        {120, {375, 250, 51, 94, 31, 8}},   // 125 %
        {144, {450, 300, 62, 113, 38, 9}},  // 150 %
        {192, {600, 400, 82, 150, 50, 12}}, // 200 %
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFormSelectSource::metricsFor(c.dpi), c.expected) << c.dpi;
}

TEST(SelectSourceForm, MovedToAMonitorOfAnotherDpiItTakesItsSizesAndFont)
{
    TFormSelectSource form;
    ASSERT_NE(form.handle(), nullptr);
    LOGFONTW before{};
    // The description is copied now, because the form uses a different font after the change.
    GetObjectW(form.font(), sizeof before, &before);
    const UINT dpi = form.dpi() * 2;
    const twain::win32::SelectSourceMetrics m = TFormSelectSource::metricsFor(dpi);
    RECT suggested{40, 30, 40 + m.outerWidth, 30 + m.outerHeight};
    // Windows passes the new DPI in both halves of wParam and a suggested window rectangle in
    // lParam. The form has to take over the rectangle's position as well as its size.
    SendMessageW(form.handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form.dpi(), dpi);
    RECT outer{};
    GetWindowRect(form.handle(), &outer);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(outer.right - outer.left, m.outerWidth);
    LOGFONTW after{};
    GetObjectW(form.font(), sizeof after, &after);
    EXPECT_EQ(after.lfHeight, before.lfHeight * 2);
    // A control keeps the font it was last given, so the form has to hand the new one to its
    // buttons.
    EXPECT_EQ(SendMessageW(form.okButton(), WM_GETFONT, 0, 0),
              reinterpret_cast<LRESULT>(form.font()));
    expectLayout(form, m, {m.outerWidth});
}

namespace {

// What a user does in the dialog, from another thread while it runs.
struct DialogCase
{
    // Also becomes the test's name, so it must be unique and made of letters and digits only.
    const char* what;
    std::vector<std::string> names;
    int chosenIndex;
    int preselected; // the entry selected when it opens
    // Runs on the user thread while the dialog's own loop is running, so it can reach the controls
    // only through messages.
    std::function<void(HWND form, HWND list)> act;
    int answer;
};

void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.what;
}

struct DialogSearch
{
    HWND found = nullptr;
};

BOOL CALLBACK findOurDialog(HWND window, LPARAM data)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    // Both the process and the class must match. Returning FALSE ends the enumeration at the first
    // hit, and without one the caller's null handle remains.
    if (process == GetCurrentProcessId() && std::string(name) == "TFormSelectSource") {
        reinterpret_cast<DialogSearch*>(data)->found = window;
        return FALSE;
    }
    return TRUE;
}

// This process's selection dialog (tests of other processes may show theirs).
HWND ourDialog()
{
    DialogSearch search;
    EnumWindows(&findOurDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForDialog()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        HWND form = ourDialog();
        // Reading the caption of a window of the same process sends it a message, so a match also
        // means that the dialog's thread is already answering. After 30 seconds the result is
        // null.
        if (form && IsWindowVisible(form) && windowText(form) == twain::SelectSourceCaption)
            return form;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

void press(HWND window, WPARAM key)
{
    // Posted, not sent, so the key passes through the dialog's message loop like real input. The 1
    // is the repeat count; on release the two top bits say that the key was down and is now going
    // up.
    PostMessageA(window, WM_KEYDOWN, key, 1);
    PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

class SelectSourceDialog : public ::testing::TestWithParam<DialogCase>
{
};

} // namespace

TEST_P(SelectSourceDialog, AnswersWhatTheUserChose)
{
    const DialogCase& c = GetParam();
    // Neither an index nor the -1 a list box returns for no selection, so an unset value cannot
    // pass for a result.
    std::atomic<int> preselected{-2};
    std::atomic<bool> found{false};
    // RunSelectSourceDialog holds this thread until the dialog is answered, so the user has to act
    // from a second thread.
    std::thread user([&] {
        HWND form = waitForDialog();
        if (!form)
            return;
        found = true;
        HWND list = FindWindowExA(form, nullptr, "LISTBOX", nullptr);
        preselected = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        c.act(form, list);
    });
    const int answer = twain::win32::RunSelectSourceDialog(c.names, c.chosenIndex);
    user.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(preselected, c.preselected);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(ourDialog(), nullptr); // freed
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SelectSourceDialog,
    ::testing::Values(
        DialogCase{"EnterOnTheSecondEntry",
                   {"A", "B", "C"},
                   -1,
                   0,
                   [](HWND, HWND list) {
                       // The dialog opens with entry 0 selected, so the answer 1 shows that the
                       // selection is read when Enter arrives.
                       SendMessageA(list, LB_SETCURSEL, 1, 0);
                       press(list, VK_RETURN);
                   },
                   1},
        DialogCase{"ChosenIndexIsPreselected",
                   {"A", "B", "C"},
                   2,
                   2,
                   [](HWND, HWND list) { press(list, VK_RETURN); },
                   2},
        DialogCase{"ChosenIndexOutsideTheListSelectsTheFirst",
                   {"A", "B", "C"},
                   7,
                   0,
                   [](HWND, HWND list) { press(list, VK_RETURN); },
                   0},
        DialogCase{"DoubleClickOnAnEntry",
                   {"Same", "Same", "Other"},
                   -1,
                   0,
                   [](HWND, HWND list) {
                       // The first two entries have the same text, so the answer 1 can come only
                       // from the position, not from a search by name. The point lies two pixels
                       // inside entry 1.
                       RECT item{};
                       SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
                       const LPARAM at = MAKELPARAM(item.left + 2, item.top + 2);
                       PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
                       PostMessageA(list, WM_LBUTTONUP, 0, at);
                       // Windows makes double clicks out of real mouse input only, so the message
                       // is posted explicitly, in its usual place between the two releases.
                       PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
                       PostMessageA(list, WM_LBUTTONUP, 0, at);
                   },
                   1},
        DialogCase{"TheCloseBox",
                   {"A", "B"},
                   1,
                   1,
                   [](HWND form, HWND) { PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0); },
                   -1},
        DialogCase{"TheCancelButton",
                   {"A", "B"},
                   -1,
                   0,
                   [](HWND form, HWND) {
                       // The button is a child of the panel, not of the form, so the panel has to
                       // be found first. The caption is matched with its ampersand.
                       HWND panel = FindWindowExA(form, nullptr, "TPanel", nullptr);
                       HWND cancel = FindWindowExA(panel, nullptr, "BUTTON", "&Cancel");
                       PostMessageA(cancel, BM_CLICK, 0, 0);
                   },
                   -1},
        // Esc is not the Cancel button's key: the dialog stays, Enter then answers.
        DialogCase{"EscDoesNothing",
                   {"A", "B"},
                   1,
                   1,
                   [](HWND, HWND list) {
                       // If Esc closed the dialog, the answer would be -1 and not the preselected
                       // 1.
                       press(list, VK_ESCAPE);
                       press(list, VK_RETURN);
                   },
                   1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SelectSourceDialogEmpty, NoSourcesNoDialog)
{
    // No user thread runs here, so a dialog that did appear would have nobody to answer it.
    EXPECT_EQ(twain::win32::RunSelectSourceDialog({}, 0), -1);
}

TEST_F(Host, ChooseSourceListsTheSourcesInTheDialog)
{
    // Filled by the user thread and read only after join, so it needs no lock.
    std::vector<std::string> entries;
    std::thread user([&] {
        HWND form = waitForDialog();
        if (!form)
            return;
        HWND list = FindWindowExA(form, nullptr, "LISTBOX", nullptr);
        const int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[64] = {};
            SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text);
        }
        // Entry 0 would prove little; choosing entry 1 shows that the dialog's answer reaches
        // ChosenIndex and ChosenSource.
        SendMessageA(list, LB_SETCURSEL, 1, 0);
        press(list, VK_RETURN);
    });
    EXPECT_EQ(manager.ChooseSource(), 1);
    user.join();
    EXPECT_EQ(entries, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(manager.ChosenIndex(), 1);
    // The chosen source is the very object in the manager's list, not a second one for the same
    // device.
    EXPECT_EQ(manager.ChosenSource(), manager.SourceAt(1));
}
