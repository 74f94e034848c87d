// The Windows shell over a real scan station: the window built hidden with its
// controls, a scan from the virtual data source through Wine's DSM, review
// clicks, the deletion question answered in its box, "Guardar >>" to a
// loopback receiver with the progress shown while a page is under way, and the
// close box. Everything is driven through the window's messages.
#include "app/win32/SimpleExampleForm.h"
#include "app/win32/form_layout.h"
#include "platform/windows/desktop/run_once.h"
#include "platform/windows/imaging/wic_jpeg.h"
#include "tests/endpoint/loopback_client.h"
#include "tests/session/temp_dir.h"
#include "tests/upload/capturing_receiver.h"
#include "tests/windows/message_pump.h"
#include "tests/windows/source_install.h"
#include "twain/window_host/win32/application_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::win32::ControlId;

constexpr auto kDeadline = 30s;

using windows_test::pumpUntil;

std::wstring textOf(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

void setEnvironment(const char* name, const char* value)
{
    SetEnvironmentVariableA(name, value);
}

// A visible top-level window of class `kind` that belongs to this process
// (other tests run beside this one on the same desktop).
HWND ownWindowOfClass(const char* kind)
{
    struct Search
    {
        const char* kind;
        HWND found = nullptr;
    } search{kind};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL CALLBACK {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char name[16] = {};
            GetClassNameA(window, name, sizeof name);
            if (process != GetCurrentProcessId() || std::string(name) != s->kind ||
                !IsWindowVisible(window))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Message boxes of this process, read and answered from a thread of their own
// while the main thread sits in the box's modal loop.
class BoxAnswerer
{
public:
    struct Seen
    {
        std::wstring caption;
        std::vector<std::wstring> texts; // static texts and buttons, in order
    };

    // Answers with `button`, or OK where the box has no such button.
    explicit BoxAnswerer(int button) : m_button(button), m_thread([this] { run(); }) {}
    ~BoxAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Seen> seen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    static BOOL CALLBACK collectText(HWND child, LPARAM texts)
    {
        if (const std::wstring text = textOf(child); !text.empty())
            reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
        return TRUE;
    }

    void run()
    {
        while (!m_stop) {
            HWND box = ownWindowOfClass("#32770");
            if (box && box != m_answered) {
                Seen seen{textOf(box), {}};
                EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&seen.texts));
                {
                    const std::lock_guard lock(m_mutex);
                    m_seen.push_back(std::move(seen));
                }
                m_answered = box;
                // An error or notice box has only OK.
                HWND button = GetDlgItem(box, m_button);
                PostMessageW(button ? button : GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            }
            std::this_thread::sleep_for(20ms); // a poll interval, not a wait for a state
        }
    }

    int m_button;
    std::atomic<bool> m_stop{false};
    HWND m_answered = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

// Picks "Cerrar" in the tray menu once it is open: from no selection, Up lands
// on the last item.
class CerrarChooser
{
public:
    CerrarChooser()
        : m_thread([this] {
              while (!m_stop) {
                  if (HWND menu = ownWindowOfClass("#32768")) {
                      PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
                      PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
                      return;
                  }
                  std::this_thread::sleep_for(20ms); // a poll interval
              }
          })
    {
    }
    ~CerrarChooser()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A gate the receiver's thread waits at until the test opens it.
class Gate
{
public:
    void arrive()
    {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kDeadline, [this] { return m_open; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool arrived() const
    {
        const std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false, m_open = false;
};

std::vector<fs::path> pageFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Shell : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { virtual_source::installSource(VELTOR_VIRTUAL_SOURCE_PATH); }

    void SetUp() override
    {
        setEnvironment("VELTOR_VIRTUAL_PAGES", "3");
        setEnvironment("VELTOR_VIRTUAL_SIZE", "120x80");
        form = std::make_unique<app::win32::TForm1>(app::win32::FormEnvironment{
            .baseFolder = (dir.path() / "base").string() + "\\",
            .settingsPath = [this] { return settingsFile().string(); },
            .endApplication = [this] { ended = true; },
            .title = L"Veltorshelltest",
            .port = 0,
            .upload = {},
            .machineOrigins = {},
        });
    }
    void TearDown() override
    {
        form.reset();
        // Every box the test did not ask for is an error that escaped a handler.
        const auto seen = boxes.seen();
        std::wstring texts;
        for (const auto& box : seen)
            for (const auto& t : box.texts)
                texts += box.caption + L": " + t + L"\n";
        EXPECT_EQ(seen.size(), expectedBoxes) << std::string(texts.begin(), texts.end());
        for (const char* name : {"VELTOR_VIRTUAL_PAGES", "VELTOR_VIRTUAL_SIZE"})
            setEnvironment(name, nullptr);
    }

    // What a failed wait for a scan saw: the session's state and the files.
    std::string scanState() const
    {
        std::string out = "; busy " + std::to_string(int(form->station().busy())) + ", " +
                          std::to_string(form->session().pages.size()) + " pages listed";
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            out += "\n" + entry.path().string();
        return out;
    }
    fs::path settingsFile() const { return dir.path() / "VeltorScanner.ini"; }
    fs::path sessionFolder(const std::string& id) const { return dir.path() / "base" / id; }
    HWND control(ControlId id) const { return GetDlgItem(form->handle(), id); }
    std::wstring text(ControlId id) const { return textOf(control(id)); }
    bool shown(ControlId id) const { return IsWindowVisible(control(id)); }
    bool enabled(ControlId id) const { return IsWindowEnabled(control(id)); }
    void click(ControlId id) const { SendMessageW(control(id), BM_CLICK, 0, 0); }
    // A left click in the middle of a control without a click message of its
    // own (the preview, the trash icon).
    void mouseClick(ControlId id) const
    {
        RECT rect{};
        GetClientRect(control(id), &rect);
        const LPARAM at = MAKELPARAM(rect.right / 2, rect.bottom / 2);
        SendMessageW(control(id), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(control(id), WM_LBUTTONUP, 0, at);
    }

    // A mouse action on the tray icon, as the shell reports it.
    void trayEvent(UINT mouseMessage) const
    {
        SendMessageW(form->handle(), platform::TrayIcon::kCallbackMessage, 1, mouseMessage);
    }

    // A /scan's work for `id`, then the window up.
    void openSession(const std::string& id, const std::string& script)
    {
        ASSERT_TRUE(form->station().SessionWork(id, script));
        ASSERT_TRUE(pumpUntil([&] { return form->windowShown(); }));
    }
    // "Escanear", then the pages in the session folder and the button back.
    void scan(const std::string& id, std::size_t pages)
    {
        click(app::win32::IdGoAcquire);
        ASSERT_TRUE(pumpUntil([&] {
            return pageFiles(sessionFolder(id)).size() == pages &&
                   form->station().busy() == app::Busy::Idle && enabled(app::win32::IdGoAcquire);
        })) << pageFiles(sessionFolder(id)).size()
            << " pages" << scanState();
    }

    testing_support::TempDir dir;
    // A title of this process's own: tests run side by side, and a second
    // start looks for the running one by its title.
    const std::string title = "Veltorshelltest" + std::to_string(GetCurrentProcessId());
    twain::win32::ApplicationWindow application{title};
    // Answers the deletion question with "Sí", any other box with OK.
    BoxAnswerer boxes{IDYES};
    std::size_t expectedBoxes = 0;
    std::unique_ptr<app::win32::TForm1> form;
    bool ended = false;
};

TEST_F(Shell, StartsHiddenWithItsControlsAndTheStoredOptions)
{
    testing_support::writeText(settingsFile(), "[config]\r\nshowui=0\r\nseldevice=1\r\n");
    form->FormCreate();

    EXPECT_FALSE(form->windowShown());
    struct Expected
    {
        ControlId id;
        const wchar_t* text;
        bool shown, enabled;
    };
    using namespace app::win32;
    for (const Expected& c : {
             Expected{IdTitle, L"Escanear Documentos", true, true},
             Expected{IdSpeedButton1, L"<<", true, true},
             Expected{IdSpeedButton2, L">>", true, true},
             Expected{IdGoAcquire, L"Escanear", true, true},
             Expected{IdButton1, L"Guardar >>", true, false},
             Expected{IdCheckBox1, L"Mostrar interfaz", true, true},
             Expected{IdCheckBox2, L"Seleccionar disp.", true, true},
             Expected{IdCancel, L"Cancelar", false, true},
             Expected{IdRotation, L"Rotando imagen...", false, true},
             Expected{IdImage1, L"", false, true},
             Expected{IdPages, L"", false, true},
         }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text(c.id), c.text);
        // Child visibility as its own style says: the window itself is hidden.
        EXPECT_EQ((GetWindowLongW(control(c.id), GWL_STYLE) & WS_VISIBLE) != 0, c.shown);
        EXPECT_EQ(enabled(c.id), c.enabled);
    }
    // The program's icon from its resources, in the title bar and the taskbar.
    EXPECT_NE(SendMessageW(form->handle(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(form->handle(), WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(IsDlgButtonChecked(form->handle(), IdCheckBox1), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(form->handle(), IdCheckBox2), BST_CHECKED);

    // The client area and the right-anchored "Guardar >>" at the window's DPI.
    const int dpi = int(form->controls().dpi());
    RECT client{};
    GetClientRect(form->handle(), &client);
    EXPECT_EQ(client.right, MulDiv(kClientWidth, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(kClientHeight, dpi, 96));
    RECT save{};
    GetWindowRect(control(IdButton1), &save);
    MapWindowPoints(HWND_DESKTOP, form->handle(), reinterpret_cast<POINT*>(&save), 2);
    EXPECT_EQ(client.right - save.right, MulDiv(kClientWidth - 432, dpi, 96) - MulDiv(97, dpi, 96));
}

TEST_F(Shell, MovedToAMonitorOfAnotherDpiItScalesItsControls)
{
    using namespace app::win32;
    form->FormCreate();
    // The system's suggestion: the same place, the client area at 144 dpi.
    RECT suggested{100, 100, 100 + MulDiv(kClientWidth, 144, 96) + 20,
                   100 + MulDiv(kClientHeight, 144, 96) + 40};
    SendMessageW(form->handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form->controls().dpi(), 144u);
    RECT button{};
    GetWindowRect(control(IdGoAcquire), &button);
    EXPECT_EQ(button.right - button.left, MulDiv(97, 144, 96));
    EXPECT_EQ(button.bottom - button.top, MulDiv(36, 144, 96));
    RECT outer{};
    GetWindowRect(form->handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, suggested.right - suggested.left);
}

TEST_F(Shell, ScanReviewAndSendThroughTheWindow)
{
    using namespace app::win32;
    Gate firstPage;
    upload_test::CapturingReceiver receiver([&](int n) {
        if (n == 0)
            firstPage.arrive();
        return upload_test::answer(200, "OK");
    });
    form->FormCreate();
    openSession("A17", receiver.url());
    EXPECT_EQ(textOf(form->handle()), L"Veltor Scanner (A17)");
    EXPECT_TRUE(shown(IdDestination));
    EXPECT_EQ(text(IdDestination),
              L"Destino: http://127.0.0.1:" + std::to_wstring(receiver.port()));

    scan("A17", 3);
    EXPECT_EQ(text(IdPages), L"3 / 3");
    EXPECT_TRUE(shown(IdImage1));
    EXPECT_TRUE(enabled(IdButton1));
    ASSERT_FALSE(form->preview().empty());
    const RECT drawn = form->preview().pictureRect();
    EXPECT_GT(drawn.right - drawn.left, drawn.bottom - drawn.top); // 120 x 80, fitted

    click(IdSpeedButton1);
    EXPECT_EQ(text(IdPages), L"2 / 3");

    // A click on the preview turns the page shown a quarter turn.
    const fs::path second = sessionFolder("A17") / "im0001.jpg";
    platform::WicJpegCodec jpeg;
    const auto decoded = [&](const fs::path& file) {
        const auto bytes = virtual_source::fileBytes(file);
        return jpeg.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    mouseClick(IdImageHolder);
    ASSERT_TRUE(pumpUntil([&] { return form->station().busy() == app::Busy::Idle; }));
    const auto turned = decoded(second);
    EXPECT_EQ(turned.width, 80);
    EXPECT_EQ(turned.height, 120);
    EXPECT_FALSE(shown(IdRotation));

    // The trash icon asks first; "Sí" deletes the page shown.
    expectedBoxes = 1;
    mouseClick(IdImage1);
    ASSERT_TRUE(pumpUntil([&] { return pageFiles(sessionFolder("A17")).size() == 2; }));
    const auto seen = boxes.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, L"Atención");
    for (const wchar_t* wanted : {L"¿Desea eliminar la imagen actual?", L"Sí", L"No"})
        EXPECT_NE(std::find(seen[0].texts.begin(), seen[0].texts.end(), wanted),
                  seen[0].texts.end())
            << std::string(wanted, wanted + wcslen(wanted));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(text(IdPages), L"2 / 2");

    std::vector<std::string> pages;
    for (const fs::path& file : pageFiles(sessionFolder("A17"))) {
        const auto bytes = virtual_source::fileBytes(file);
        pages.emplace_back(bytes.begin(), bytes.end());
    }

    // While the first page is under way: the progress, "Cancelar", and both
    // buttons disabled.
    click(IdButton1);
    ASSERT_TRUE(pumpUntil([&] { return firstPage.arrived() && shown(IdProgressText); }));
    EXPECT_EQ(text(IdProgressText), L"Enviando página 1 de 2");
    EXPECT_TRUE(shown(IdProgressBar));
    EXPECT_EQ(SendMessageW(control(IdProgressBar), PBM_GETPOS, 0, 0), 1);
    EXPECT_TRUE(shown(IdCancel));
    EXPECT_FALSE(enabled(IdGoAcquire));
    EXPECT_FALSE(enabled(IdButton1));
    firstPage.open();

    // Every page went through: the window goes back to the tray and the
    // session ends.
    ASSERT_TRUE(pumpUntil([&] { return !form->windowShown(); }));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_NE(requests[i].raw.find(pages[i]), std::string::npos) << "page " << i;
    EXPECT_FALSE(fs::exists(sessionFolder("A17")));
    EXPECT_FALSE(shown(IdProgressText));
    EXPECT_FALSE(shown(IdCancel));
    EXPECT_FALSE(enabled(IdButton1));
    EXPECT_FALSE(ended);
}

TEST_F(Shell, CancelarStopsTheUploadAndKeepsThePages)
{
    using namespace app::win32;
    Gate firstPage;
    upload_test::CapturingReceiver receiver([&](int n) {
        if (n == 0)
            firstPage.arrive();
        return upload_test::answer(200, "OK");
    });
    form->FormCreate();
    openSession("F6", receiver.url());
    setEnvironment("VELTOR_VIRTUAL_PAGES", "2");
    scan("F6", 2);

    click(IdButton1);
    ASSERT_TRUE(pumpUntil([&] { return firstPage.arrived() && shown(IdCancel); }));
    click(IdCancel);
    firstPage.open();
    ASSERT_TRUE(pumpUntil([&] { return enabled(IdButton1) && enabled(IdGoAcquire); }));
    EXPECT_EQ(textOf(form->handle()), L"Error: Upload cancelled");
    EXPECT_EQ(pageFiles(sessionFolder("F6")).size(), 2u);
    EXPECT_TRUE(form->windowShown());
    EXPECT_FALSE(shown(IdProgressText));
    EXPECT_FALSE(shown(IdCancel));
}

TEST_F(Shell, TheCloseBoxEndsTheSessionAndStoresTheTickedOption)
{
    using namespace app::win32;
    form->FormCreate();
    openSession("B2", "http://127.0.0.1:9/upload");
    setEnvironment("VELTOR_VIRTUAL_PAGES", "1");
    scan("B2", 1);
    click(IdCheckBox1);

    SendMessageW(form->handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !form->windowShown(); }));
    EXPECT_FALSE(fs::exists(sessionFolder("B2")));
    EXPECT_FALSE(enabled(IdButton1));
    EXPECT_FALSE(shown(IdImage1));
    EXPECT_TRUE(form->preview().empty());
    EXPECT_FALSE(ended);
    EXPECT_NE(testing_support::readText(settingsFile()).find("showui=1"), std::string::npos);
}

TEST_F(Shell, TheTrayIconBringsBackAnOpenSessionAndCerrarEndsTheProgram)
{
    form->FormCreate();
    trayEvent(WM_LBUTTONDBLCLK);
    EXPECT_FALSE(form->windowShown()); // no session yet

    openSession("C3", "http://127.0.0.1:9/upload");
    SendMessageW(form->handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(form->windowShown());
    EXPECT_TRUE(fs::exists(sessionFolder("C3"))); // minimizing ends nothing
    trayEvent(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(form->windowShown());

    {
        CerrarChooser chooser;
        trayEvent(WM_RBUTTONUP); // returns once the menu has closed
    }
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(form->windowShown());
    EXPECT_FALSE(fs::exists(sessionFolder("C3")));
    EXPECT_TRUE(fs::exists(settingsFile()));
}

TEST_F(Shell, ASecondStartBringsBackTheWindowOfAnOpenSession)
{
    form->FormCreate();
    platform::RunOnce first(title);
    ASSERT_TRUE(first.acquire(application.handle()));
    openSession("D4", "http://127.0.0.1:9/upload");
    SendMessageW(form->handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_FALSE(form->windowShown());

    platform::RunOnce second(title);
    EXPECT_FALSE(second.acquire(nullptr));
    EXPECT_TRUE(pumpUntil([&] { return form->windowShown(); }));
}

TEST_F(Shell, LogOffEndsTheProgramWithoutTheCloseHandling)
{
    form->FormCreate();
    openSession("E5", "http://127.0.0.1:9/upload");
    click(app::win32::IdCheckBox1);
    EXPECT_EQ(SendMessageW(form->handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(form->handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(fs::exists(sessionFolder("E5"))); // the next run's first /scan removes it
    EXPECT_NE(testing_support::readText(settingsFile()).find("showui=0"), std::string::npos);
}

TEST_F(Shell, AnInstallersRequestEndsTheProgramWithTheOptionsSavedAndThePagesKept)
{
    // As an installer asks, by the application window a later start also finds.
    form->FormCreate();
    openSession("F6", "http://127.0.0.1:9/upload");
    click(app::win32::IdCheckBox1);
    EXPECT_EQ(SendMessageW(application.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    SendMessageW(application.handle(), WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(fs::exists(sessionFolder("F6")));
    EXPECT_NE(testing_support::readText(settingsFile()).find("showui=1"), std::string::npos);
}

TEST_F(Shell, ConsoleDisconnectStopsTheEndpointAndConnectStartsIt)
{
    form->FormCreate();
    auto& server = form->station().controlServer();
    ASSERT_TRUE(pumpUntil([&] { return server.port() != 0; })); // Timer2
    SendMessageW(form->handle(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 1);
    ASSERT_TRUE(pumpUntil([&] { return server.port() == 0; }));
    SendMessageW(form->handle(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 1);
    EXPECT_TRUE(pumpUntil([&] { return server.port() != 0; }));
}

// A /scan for another id while a scan of several pages runs: it waits until
// the scan has ended, no page lands in the new session, and B2 opens after.
TEST_F(Shell, AScanRequestForAnotherIdWaitsForAMultiPageScan)
{
    constexpr std::size_t kPages = 10;
    setEnvironment("VELTOR_VIRTUAL_PAGES", "10");
    setEnvironment("VELTOR_VIRTUAL_SIZE", "1200x800");
    form->FormCreate();
    auto& server = form->station().controlServer();
    ASSERT_TRUE(pumpUntil([&] { return server.port() != 0; })); // Timer2
    const std::uint16_t port = server.port();
    openSession("A1", "");

    // The pages come in one handler of the window: a web page on a thread of
    // its own asks for B2 once the first one is stored.
    std::size_t storedWhenAsked = 0;
    std::promise<endpoint_test::Reply> b2Reply;
    auto b2 = b2Reply.get_future();
    std::thread page([&] {
        const fs::path first = sessionFolder("A1") / "im0000.jpg";
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!fs::exists(first) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms); // a poll interval
        storedWhenAsked = pageFiles(sessionFolder("A1")).size();
        b2Reply.set_value(
            endpoint_test::exchange(port, "GET /scan?id=B2&script=u HTTP/1.1\r\n\r\n"));
    });
    click(app::win32::IdGoAcquire);
    const bool answered =
        pumpUntil([&] { return b2.wait_for(0s) == std::future_status::ready; }, 120s);
    page.join();
    ASSERT_TRUE(answered) << scanState();

    EXPECT_GE(storedWhenAsked, 1u) << "the first page never came";
    EXPECT_LT(storedWhenAsked, kPages) << "asked only after the scan";
    const std::string answer = b2.get().bytes;
    EXPECT_NE(answer.find("console.log(\"scan open ok\")"), std::string::npos) << answer;
    ASSERT_TRUE(pumpUntil([&] { return form->session().sessionId == "B2"; }));
    EXPECT_TRUE(form->session().pages.empty());
    EXPECT_TRUE(pageFiles(sessionFolder("B2")).empty()) << "a page of A1's scan in B2";
    EXPECT_FALSE(fs::exists(sessionFolder("A1")));
    EXPECT_EQ(textOf(form->handle()), L"Veltor Scanner (B2)");
    ASSERT_TRUE(pumpUntil([&] { return form->station().busy() == app::Busy::Idle; }));
    EXPECT_TRUE(pageFiles(sessionFolder("B2")).empty()) << "a page of A1's scan in B2";
}

} // namespace
