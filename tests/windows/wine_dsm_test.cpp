// The TWAIN layer against the system's own DSM (Wine's twain_32.dll) with our
// virtual data source: listing, every transfer mode, the feeder's counts and
// the ways an acquisition is cancelled, all through the real DSM.
//
// Wine's DSM does not search the data source folder: it probes a fixed set of
// names in %WINDIR%\twain_32 (twain_64 for 64-bit programs). The source is
// therefore installed there as sane.ds, a name Wine probes first and whose
// slot its Debian build leaves empty; the test run tells Wine to load that
// name from the file (WINEDLLOVERRIDES=sane.ds=n).
#include "app/core/station/scan_negotiation.h"
#include "tests/fakes/locked_block.h"
#include "tests/fakes/test_manager.h"
#include "tests/windows/virtual_source/page_pattern.h"
#include "twain/core/dib.h"
#include "twain/core/source_manager.h"
#include "twain/window_host/win32/twain_manager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using virtual_source::PixelKind;

// The window host test compares this with the first listed source before it opens it, so another
// source in that place fails the test instead of being scanned.
constexpr const char* kProductName = "Veltor Virtual Scanner";

fs::path sourceFolder()
{
    char windows[MAX_PATH];
    // On success the count leaves out the terminating null, so the string built from it holds
    // exactly the path.
    const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    return fs::path(std::string(windows, n)) / (sizeof(void*) == 8 ? "twain_64" : "twain_32");
}

std::vector<char> fileBytes(const fs::path& path)
{
    // Binary mode keeps Windows from translating line ends or stopping at a Ctrl-Z byte, which
    // would spoil both the library comparison and the BMP files read with this. A file that cannot
    // be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Installs the virtual source unless this very file is already there: tests
// run side by side, and a source another process has loaded cannot be
// replaced under it.
void installSource()
{
    const fs::path target = sourceFolder() / "sane.ds";
    fs::create_directories(target.parent_path());
    if (fs::exists(target) && fileBytes(target) == fileBytes(VELTOR_VIRTUAL_SOURCE_PATH))
        return;
    // The process id keeps test processes that install at the same moment from writing to one
    // temporary file. The copy is made in the target's own folder and renamed only when complete,
    // so a half-written library never stands under the name Wine loads.
    const fs::path temporary = target.string() + "." + std::to_string(GetCurrentProcessId());
    fs::copy_file(VELTOR_VIRTUAL_SOURCE_PATH, temporary, fs::copy_options::overwrite_existing);
    fs::rename(temporary, target);
}

void setEnvironment(const char* name, const std::string& value)
{
    // An empty value removes the variable instead of setting it to an empty string; SetUp relies
    // on this to return to the source's defaults.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// The hidden window given to the DSM as parent.
class HiddenWindow
{
public:
    // STATIC is a class Windows itself registers, so no window class has to be set up here.
    // Without WS_VISIBLE the window never shows, yet it is a real handle that messages can be sent
    // to.
    HiddenWindow()
        : m_handle(CreateWindowExA(0, "STATIC", "Veltor TWAIN test", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr))
    {
    }
    ~HiddenWindow() { DestroyWindow(m_handle); }
    // The destructor destroys the handle, so a copy would destroy the same window twice.
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;
    HWND handle() const { return m_handle; }

private:
    HWND m_handle;
};

// One combination of transfer mode and pixel format for WineDsmScan. The name becomes part of the
// test's name, so it may hold only letters and digits and must be unique in its list.
struct ScanCase
{
    const char* name;
    std::uint8_t mode;
    PixelKind kind;
    int pages;
};

// GoogleTest finds this overload by argument type and prints the case's name in messages; without
// it the parameter would appear as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fixture shared by the DSM tests: SetUp leaves the DSM open with no source opened, a test then
// sets its environment variables, starts a scan and pumps until the journal shows the end. Results
// are read from the manager's images, progress and journal, or from the files collected here.
class WineDsm : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { installSource(); }

    void SetUp() override
    {
        // Environment variables belong to the process and outlive a test, so what an earlier case
        // set is cleared before this one adds its own.
        for (const char* name : {"VELTOR_VIRTUAL_PAGES", "VELTOR_VIRTUAL_PIXELS",
                                 "VELTOR_VIRTUAL_SIZE", "VELTOR_VIRTUAL_UNKNOWN_COUNT",
                                 "VELTOR_VIRTUAL_CANCEL_AT", "VELTOR_VIRTUAL_CLOSE_REQUEST"})
            setEnvironment(name, "");
        ASSERT_NE(window.handle(), nullptr);
        manager.SetWindowHandle(window.handle());
        manager.uiParent = window.handle();
        // In file mode no image reaches the manager's list; the file's name and format are all
        // that is delivered, so they are recorded here for the test to read and for TearDown to
        // delete.
        manager.OnFileTransferDone = [this](twain::TTwainSource*, int, TW_STR255& name,
                                            std::uint8_t format, bool&) {
            // The length is bounded by the record's 256 bytes, so a name without a terminating
            // null is not read past its end.
            files.emplace_back(name, strnlen(name, sizeof(TW_STR255)));
            formats.push_back(format);
        };
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        ASSERT_TRUE(manager.IsDSMOpen());
    }

    void TearDown() override
    {
        // This also runs when an assertion ended the test early, so transferred files do not pile
        // up. In the other modes the list is empty.
        for (const std::string& file : files)
            DeleteFileA(file.c_str());
    }

    // Opens and enables the first source, as the application's scan does.
    twain::TTwainSource* startScan(std::uint8_t mode)
    {
        manager.SetChosenIndex(0);
        twain::TTwainSource* source = manager.ChosenSource();
        if (!source)
            return nullptr;
        source->TransferMode = mode;
        source->ShowUI = false;
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        // The two setters report nothing here, so a failed open or enable is noticed through
        // IsEnabled. A null result therefore means either that there was no source or that it did
        // not become enabled.
        return source->IsEnabled() ? source : nullptr;
    }

    // Offers a message to the enabled sources every 10 ms, as the window
    // host's hook and event timer do, until the acquisition has finished.
    bool pumpUntilFinished()
    {
        // The limit turns an acquisition that never finishes into a failed test instead of a hung
        // run; the steady clock is not moved by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            // A made-up message, offered on each pass even when the queue was empty, so that the
            // source gets its turn without any real input.
            platform::WinMsg record{window.handle(), WM_USER, 0, 0, 0, 0, 0};
            // The count and the pointer are fetched anew on each step, because handling an event
            // can end the acquisition, and that empties the source list. The loop stops at the
            // first source that takes the message.
            for (std::int32_t i = 0; i < manager.SourceCount(); ++i) {
                twain::TTwainSource* source = manager.SourceAt(i);
                if (source && source->IsOpen() && source->IsEnabled() &&
                    source->ProcessEvent(&record))
                    break;
            }
            if (finished())
                return true;
            // With no handles to wait for, this returns on new input or after 10 ms, whichever
            // comes first, and so sets the pace without spinning.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }

    bool finished() const
    {
        // rfind with position 0 is a prefix test, so both "OnAcquireFinished 0" and
        // "OnAcquireFinished 0 cancelled" count as the end. Pumping stops at once then, so an
        // event expected after it, such as OnSourceDisabled in UserClosesTheSource, must have been
        // journalled in the same pass.
        return std::any_of(manager.journal.begin(), manager.journal.end(), [](const auto& entry) {
            return entry.rfind("OnAcquireFinished", 0) == 0;
        });
    }

    // The journal's events, without the slot calls of the test manager.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        std::copy_if(manager.journal.begin(), manager.journal.end(), std::back_inserter(out),
                     [](const std::string& entry) { return entry.rfind("On", 0) == 0; });
        return out;
    }

    // Declared before the manager, and so destroyed after it: the parent window still exists while
    // the manager shuts down.
    HiddenWindow window;
    fakes::TestManager manager{platform::systemFolders()};
    // Filled together with formats, so the same index in both is the same page.
    std::vector<std::string> files;
    std::vector<std::uint8_t> formats;
};

// Every pixel of a delivered page against the pattern of that page.
::testing::AssertionResult showsPage(const twain::DisplayBitmap& shown, PixelKind kind, int page,
                                     const virtual_source::PageShape& shape)
{
    // The size is settled first because the pixel index below is computed from the expected width.
    if (shown.width != shape.width || shown.height != shape.height)
        return ::testing::AssertionFailure()
               << "size " << shown.width << "x" << shown.height << " for page " << page;
    for (std::int32_t y = 0; y < shape.height; ++y)
        for (std::int32_t x = 0; x < shape.width; ++x) {
            const auto c = virtual_source::pixelOf(kind, page, x, y);
            // Red is the high byte and blue the low one: r 0x12, g 0x34, b 0x56 give 0x123456. The
            // delivered pixel's top byte is masked off and not compared.
            const std::uint32_t want = (std::uint32_t(c.r) << 16) | (c.g << 8) | c.b;
            // Rows run from the top without padding, so in a page 101 wide the pixel at x 3, y 2
            // has index 2 * 101 + 3 = 205.
            const std::uint32_t got = shown.pixels[std::size_t(y) * shape.width + x] & 0xFFFFFF;
            if (got != want)
                return ::testing::AssertionFailure()
                       << "page " << page << " pixel " << x << "," << y << ": " << std::hex << got
                       << " instead of " << want;
        }
    return ::testing::AssertionSuccess();
}

// A file transfer's BMP file, drawn as the layer draws a native DIB.
twain::DisplayBitmap drawBmpFile(const std::string& file)
{
    const std::vector<char> bytes = fileBytes(file);
    twain::DisplayBitmap shown;
    // A BMP file is a 14-byte file header followed by a DIB, the same form a native transfer
    // delivers, so skipping the header lets one drawing routine serve both.
    constexpr std::size_t fileHeader = 14;
    // A file that is too short or lacks the BM mark leaves the bitmap as constructed, and the size
    // check in showsPage then reports it.
    if (bytes.size() > fileHeader && bytes[0] == 'B' && bytes[1] == 'M')
        twain::dib::toDisplayBitmap(bytes.data() + fileHeader, bytes.size() - fileHeader, shown);
    return shown;
}

} // namespace

TEST_F(WineDsm, ListsTheVirtualSourceWithItsIdentityFirst)
{
    ASSERT_GE(manager.SourceCount(), 1);
    const TW_IDENTITY& identity = manager.SourceAt(0)->Identity();
    EXPECT_STREQ(identity.ProductName, kProductName);
    EXPECT_STREQ(identity.ProductFamily, "Virtual");
    EXPECT_STREQ(identity.Manufacturer, "Veltor");
    EXPECT_STREQ(identity.Version.Info, "Veltor test source 1.0");
    EXPECT_EQ(identity.ProtocolMajor, 1);
    EXPECT_EQ(identity.ProtocolMinor, 9);
    // An exact comparison: besides control and image, no other group and no TWAIN 2 flag such as
    // DF_DS2 may be set.
    EXPECT_EQ(identity.SupportedGroups, DG_CONTROL | DG_IMAGE);
    EXPECT_EQ(manager.IndexOfIdentity(identity), 0);
}

TEST_F(WineDsm, CapabilityContainersComeFromTheSourceAndAreFreed)
{
    twain::TTwainSource* source = manager.SourceAt(0);
    ASSERT_NE(source, nullptr);
    source->SetOpenDS(true);
    ASSERT_TRUE(source->IsOpen());
    twain::TValueSet units;
    // TWUN_INCHES is 0, so starting from -1 proves that the call stored the value; the same goes
    // for flavor, as TWPF_CHOCOLATE is also 0.
    int unit = -1;
    EXPECT_EQ(source->ReadUnits(twain::rcGet, units, unit), twain::crSuccess);
    EXPECT_EQ(unit, TWUN_INCHES);
    EXPECT_TRUE(units.test(TWUN_INCHES) && units.test(TWUN_CENTIMETERS) && units.test(TWUN_PIXELS));
    // Together with the three tests above, the count rules out any further unit.
    EXPECT_EQ(units.count(), 3u);
    twain::TValueSet flavors;
    int flavor = -1;
    // The set is expected to hold both flavours even though only the current value is asked for.
    EXPECT_EQ(source->ReadPixelFlavor(twain::rcGetCurrent, flavors, flavor), twain::crSuccess);
    EXPECT_EQ(flavor, TWPF_CHOCOLATE);
    EXPECT_EQ(flavors.count(), 2u);
    // A capability the source does not have comes back as its condition code.
    TW_HANDLE container = nullptr;
    TW_UINT16 type = 0;
    EXPECT_EQ(source->QueryCapability(CAP_XFERCOUNT, twain::rcGet, container, type),
              twain::crUnsupported);
    EXPECT_EQ(container, nullptr);
}

class WineDsmScan : public WineDsm, public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(WineDsmScan, EveryPageArrivesAsTheSourceMadeIt)
{
    const ScanCase& c = GetParam();
    // These must be set after SetUp, which clears them, and before startScan opens the source.
    setEnvironment("VELTOR_VIRTUAL_PAGES", std::to_string(c.pages));
    setEnvironment("VELTOR_VIRTUAL_PIXELS", c.kind == PixelKind::Rgb    ? "rgb"
                                            : c.kind == PixelKind::Gray ? "gray"
                                                                        : "bw");
    ASSERT_NE(startScan(c.mode), nullptr);
    ASSERT_TRUE(pumpUntilFinished());

    // The size variable stays unset, so this is the source's default page. A width of 101 makes
    // every format need row padding in a DIB, whose rows are multiples of 4 bytes: 303 bytes
    // become 304 in RGB, 101 become 104 in grey and 13 become 16 in black and white. A mistake in
    // the row length thus shows up as wrong pixels.
    const virtual_source::PageShape shape{101, 67, c.kind};
    if (c.mode == twain::kTransferFile) {
        // A fatal check, because the loop indexes files and formats by page.
        ASSERT_EQ(files.size(), std::size_t(c.pages));
        for (int page = 0; page < c.pages; ++page) {
            EXPECT_EQ(formats[page], TWFF_BMP);
            EXPECT_TRUE(showsPage(drawBmpFile(files[page]), c.kind, page, shape));
        }
        EXPECT_TRUE(manager.images.empty());
    } else {
        ASSERT_EQ(manager.images.size(), std::size_t(c.pages));
        for (int page = 0; page < c.pages; ++page)
            EXPECT_TRUE(showsPage(manager.images[page], c.kind, page, shape));
    }
    if (c.mode == twain::kTransferMemory) {
        // One report per row, rows counted from 1, the last row's index beside it.
        ASSERT_EQ(manager.progress.size(), std::size_t(c.pages * shape.height));
        EXPECT_EQ(manager.progress.front().rowsDone, 1);
        EXPECT_EQ(manager.progress.back().rowsDone, shape.height);
        EXPECT_EQ(manager.progress.back().lastRow, shape.height - 1);
    }
    // A normal end has neither an OnAcquireCancelled event nor the "cancelled" suffix, and the
    // source is disabled before the finish is reported.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnSourceDisabled 0", "OnAcquireFinished 0"}));
    // The acquisition ended in a reset: the DSM is open again, nothing listed.
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_FALSE(manager.IsListed());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WineDsmScan,
    ::testing::Values(
        ScanCase{"NativeRgb", twain::kTransferNative, PixelKind::Rgb, 3},
        ScanCase{"NativeGray", twain::kTransferNative, PixelKind::Gray, 2},
        ScanCase{"NativeBlackWhite", twain::kTransferNative, PixelKind::BlackWhite, 2},
        ScanCase{"MemoryRgb", twain::kTransferMemory, PixelKind::Rgb, 2},
        ScanCase{"MemoryGray", twain::kTransferMemory, PixelKind::Gray, 1},
        ScanCase{"MemoryBlackWhite", twain::kTransferMemory, PixelKind::BlackWhite, 1},
        ScanCase{"FileRgb", twain::kTransferFile, PixelKind::Rgb, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// One way for an acquisition to end: the variables that bring it about, whether the application
// cancels from its image handler, and the images and events that must result. Events are compared
// as a whole list, so their order matters too.
struct EndCase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    bool cancelInHandler;
    std::size_t images;
    std::vector<std::string> events;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class WineDsmEnd : public WineDsm, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(WineDsmEnd, EndsAsTheFeederAndTheUserSay)
{
    const EndCase& c = GetParam();
    for (const auto& [name, value] : c.environment)
        setEnvironment(name, value);
    // The flag is raised on the first image while more pages wait, so exactly one image is
    // expected of the three in the feeder.
    if (c.cancelInHandler)
        manager.onImage = [](auto*, int, const twain::DisplayBitmap&, bool& cancel) {
            cancel = true;
        };
    ASSERT_NE(startScan(twain::kTransferNative), nullptr);
    ASSERT_TRUE(pumpUntilFinished());
    EXPECT_EQ(manager.images.size(), c.images);
    EXPECT_EQ(events(), c.events);
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
}

// The endings differ in their events. A cancel by the user at the source gives OnAcquireCancelled,
// while a cancel by the application shows only in the suffix of OnAcquireFinished. A close request
// reports the finish before the source is disabled, the others after. CANCEL_AT counts pages from
// 0, so 1 stops at the second page and leaves one image.
INSTANTIATE_TEST_SUITE_P(
    Ends, WineDsmEnd,
    ::testing::Values(
        // The feeder does not know how many sheets follow until it is empty.
        EndCase{"UnknownCountUntilEmpty",
                {{"VELTOR_VIRTUAL_PAGES", "4"}, {"VELTOR_VIRTUAL_UNKNOWN_COUNT", "1"}},
                false,
                4,
                {"OnSourceDisabled 0", "OnAcquireFinished 0"}},
        EndCase{"UserCancelsTheSecondPage",
                {{"VELTOR_VIRTUAL_PAGES", "3"}, {"VELTOR_VIRTUAL_CANCEL_AT", "1"}},
                false,
                1,
                {"OnAcquireCancelled 0", "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled"}},
        EndCase{"UserClosesTheSource",
                {{"VELTOR_VIRTUAL_PAGES", "2"}, {"VELTOR_VIRTUAL_CLOSE_REQUEST", "1"}},
                false,
                0,
                {"OnAcquireCancelled 0", "OnAcquireFinished 0 cancelled", "OnSourceDisabled 0"}},
        EndCase{"ApplicationCancelsWithPagesPending",
                {{"VELTOR_VIRTUAL_PAGES", "3"}},
                true,
                1,
                {"OnSourceDisabled 0", "OnAcquireFinished 0 cancelled"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The application's way: nothing but its message loop runs while the window
// host's hook and 100 ms timer carry the whole acquisition through the DSM.
TEST(WineDsmWindowHost, TheMessageLoopAloneCarriesTheAcquisition)
{
    // This test does not use the WineDsm fixture, so it has to install the source itself.
    installSource();
    setEnvironment("VELTOR_VIRTUAL_PAGES", "3");
    setEnvironment("VELTOR_VIRTUAL_PIXELS", "rgb");
    twain::win32::ApplicationWindow application("Veltor window host test");
    twain::TTwainManager manager;
    std::vector<twain::DisplayBitmap> pages;
    // Cancelled starts as true, so the check after the loop passes only if the callback really
    // reported an uncancelled end.
    bool finished = false, cancelled = true;
    manager.OnImageAcquired = [&](auto*, int, const twain::DisplayBitmap& image, bool&) {
        // The image is copied, since the pages are compared only after the loop has ended.
        pages.push_back(image);
    };
    manager.OnAcquireFinished = [&](auto*, int, bool wasCancelled) {
        finished = true;
        cancelled = wasCancelled;
    };
    ASSERT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    manager.SetChosenIndex(0);
    twain::TTwainSource* source = manager.ChosenSource();
    ASSERT_NE(source, nullptr);
    ASSERT_STREQ(source->Identity().ProductName, kProductName);
    source->ShowUI = false;
    source->SetOpenDS(true);
    source->SetEnableDS(true);
    // Nothing in the loop below offers events to the source, unlike pumpUntilFinished, so the scan
    // depends on this timer running.
    ASSERT_TRUE(manager.EventTimer()->enabled());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    MSG message;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // QS_ALLINPUT includes timer messages, so the timer wakes the wait. The 1000 ms only limit
        // how late the deadline is noticed when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    ASSERT_TRUE(finished);
    EXPECT_FALSE(cancelled);
    ASSERT_EQ(pages.size(), 3u);
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(showsPage(pages[page], PixelKind::Rgb, page, {101, 67, PixelKind::Rgb}));
    // The timer must have stopped with the acquisition.
    EXPECT_FALSE(manager.EventTimer()->enabled());
    EXPECT_TRUE(manager.IsDSMOpen());
}

// Scan settings a web page asks for, negotiated by the application's code
// with the source through Wine's DSM: the nearest the source has, read back,
// and the pages made with them.
struct WineSettingsCase
{
    const char* name;
    // An empty option means that nothing was asked for; in applied it means that no value was
    // settled.
    app::ScanOptions asked;
    app::AppliedSettings applied;
    std::size_t pages; // of the three in the feeder
    // Also true for black and white pages, as the DuplexAndAResolutionItLacks case shows.
    bool gray;
    int dotsPerInch;
};

void PrintTo(const WineSettingsCase& c, std::ostream* out)
{
    *out << c.name;
}

class WineDsmSettings : public WineDsm, public ::testing::WithParamInterface<WineSettingsCase>
{
};

TEST_P(WineDsmSettings, TheSourceTakesThemAndThePagesShowThem)
{
    const WineSettingsCase& c = GetParam();
    setEnvironment("VELTOR_VIRTUAL_PAGES", "3");
    // The source starts in colour, so grey pages can only come from the negotiated settings.
    setEnvironment("VELTOR_VIRTUAL_PIXELS", "rgb");
    manager.SetChosenIndex(0);
    twain::TTwainSource* source = manager.ChosenSource();
    ASSERT_NE(source, nullptr);
    // The steps of startScan are written out here because the negotiation has to come between
    // opening and enabling: it needs an open source, and the settings must be in place before the
    // scan begins.
    source->SetOpenDS(true);
    ASSERT_TRUE(source->IsOpen());

    // Not fatal, so a mismatch in the reported settings still lets the pages show what the source
    // really did.
    EXPECT_EQ(app::capture::negotiateScanSettings(*source, c.asked), c.applied);

    source->ShowUI = false;
    source->SetEnableDS(true);
    ASSERT_TRUE(source->IsEnabled());
    ASSERT_TRUE(pumpUntilFinished());
    ASSERT_EQ(manager.images.size(), c.pages);
    for (const twain::DisplayBitmap& page : manager.images) {
        EXPECT_EQ(page.gray, c.gray);
        EXPECT_EQ(page.dotsPerInch, c.dotsPerInch);
    }
}

// Builds the wishes of one case; std::nullopt leaves a setting unasked.
app::ScanOptions asking(std::optional<int> resolution, std::optional<app::ColourMode> mode,
                        std::optional<app::PaperSource> source, std::optional<app::Paper> paper)
{
    app::ScanOptions options;
    options.resolution = resolution;
    options.mode = mode;
    options.source = source;
    options.paper = paper;
    return options;
}

// In the second case 180 lies 20 from 200 but 30 from 150, hence 200. In the third no resolution
// is asked for, so it stays empty in the result and the page has the source's own 300; Legal is
// not taken and comes back empty, and the flatbed gives one page although the feeder holds three.
INSTANTIATE_TEST_SUITE_P(
    Cases, WineDsmSettings,
    ::testing::Values(
        WineSettingsCase{
            "GreyFeeder150",
            asking(150, app::ColourMode::Gray, app::PaperSource::Feeder, app::Paper::A4),
            {150, app::ColourMode::Gray, app::PaperSource::Feeder, app::Paper::A4},
            3,
            true,
            150},
        // No duplex here: the feeder stays, one side; 180 dpi is not offered, 200 is nearest.
        WineSettingsCase{
            "DuplexAndAResolutionItLacks",
            asking(180, app::ColourMode::BlackWhite, app::PaperSource::Duplex, std::nullopt),
            {200, app::ColourMode::BlackWhite, app::PaperSource::Feeder, std::nullopt},
            3,
            true,
            200},
        WineSettingsCase{
            "FlatbedLegal",
            asking(std::nullopt, app::ColourMode::Colour, app::PaperSource::Flatbed,
                   app::Paper::Legal),
            {std::nullopt, app::ColourMode::Colour, app::PaperSource::Flatbed, std::nullopt},
            1,
            false,
            300}),
    [](const ::testing::TestParamInfo<WineSettingsCase>& info) { return info.param.name; });
