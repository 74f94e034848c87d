// Page capture driven through the real TWAIN manager and window host, with the
// scriptable DSM as the scanner and real page files in a temporary session.
#include "app/capture/capture_flow.h"
#include "app/capture/page_encoding.h"
#include "platform/system/global_memory.h"
#include "tests/capture/recording_window.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/window_host/dialog_driver.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
namespace trip = fakes::trip;
using app::capture::CaptureFlow;
using testwin::RecordingWindow;

namespace {

struct Rgb
{
    std::uint8_t r, g, b;
};

// A bottom-up 24-bit DIB in a global memory block; `noisy` fills it with
// random pixels (a large JPEG), otherwise with `colour`.
TW_HANDLE makeDib(int width, int height, Rgb colour, bool noisy = false)
{
    const int stride = (width * 3 + 3) & ~3;
    const std::size_t size = sizeof(platform::BitmapInfoHeader) + std::size_t(stride) * height;
    void* block = platform::globalAlloc(size);
    auto* bytes = static_cast<std::uint8_t*>(platform::globalLock(block));
    platform::BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = platform::BI_RGB;
    header.biSizeImage = static_cast<std::uint32_t>(stride * height);
    std::memcpy(bytes, &header, sizeof header);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = bytes + sizeof header + y * stride + x * 3;
            px[0] = noisy ? std::uint8_t(random()) : colour.b;
            px[1] = noisy ? std::uint8_t(random()) : colour.g;
            px[2] = noisy ? std::uint8_t(random()) : colour.r;
        }
    platform::globalUnlock(block);
    return block;
}

void queuePage(fakes::DsmScript& script, int width, int height, Rgb colour, bool noisy = false)
{
    script.queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [=](TW_MEMREF data) {
                                                   *static_cast<TW_HANDLE*>(data) =
                                                       makeDib(width, height, colour, noisy);
                                               }});
}

// Copies out of the packed records (no reference may bind to their fields).
TW_UINT32 openedId(const fakes::Call& call)
{
    const TW_UINT32 id = call.record<TW_IDENTITY>().Id;
    return id;
}

int shownUi(const fakes::Call& call)
{
    const TW_BOOL showUi = call.record<TW_USERINTERFACE>().ShowUI;
    return showUi;
}

std::vector<std::string> names(const std::vector<std::string>& paths)
{
    std::vector<std::string> out;
    for (const std::string& path : paths)
        out.push_back(fs::path(path).filename().string());
    return out;
}

class CaptureFlowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        script().sources = {fakes::sourceIdentity(11, "Flatbed"),
                            fakes::sourceIdentity(12, "Feeder")};
        ASSERT_TRUE(window.store.OpenSession("A17", "http://localhost/up"));
        window.log.clear();
    }

    fakes::DsmScript& script() { return dsm.script(); }
    std::string folder() { return window.store.sessionFolder(); }

    // Click, then let the timer and the hook run the acquisition to its end.
    void scan()
    {
        flow.GoAcquireClick();
        ASSERT_TRUE(flow.acquiring());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.acquiring(); }, 10000));
    }

    // Pages stored by an earlier scan of this session.
    void scanPages(int count)
    {
        for (int i = 0; i < count; ++i)
            queuePage(script(), 8, 8, {90, 90, 90});
        script().pending = static_cast<TW_UINT16>(count);
        script().notifications = {MSG_XFERREADY};
        scan();
        ASSERT_EQ(window.store.pages.size(), std::size_t(count));
    }

    fakes::ScriptedDsm dsm; // outlives the flow's manager
    RecordingWindow window;
    CaptureFlow flow{window, [this] {
                         auto manager = std::make_unique<twain::TTwainManager>();
                         manager->SetFolderProvider(dsm.folders());
                         return manager;
                     }};
};

} // namespace

TEST_F(CaptureFlowTest, ScansPagesIntoTheSessionAfterThoseItHolds)
{
    scanPages(2);
    ASSERT_EQ(window.store.pageCounter, 2);
    const Rgb colours[] = {{200, 30, 40}, {20, 180, 60}, {10, 40, 220}};
    for (const Rgb& c : colours)
        queuePage(script(), 16, 12, c);
    script().pending = 3;
    script().notifications = {MSG_NULL, MSG_XFERREADY};
    script().calls.clear();
    window.log.clear();

    flow.GoAcquireClick();
    EXPECT_FALSE(window.scanEnabled);
    EXPECT_FALSE(window.saveEnabled);
    EXPECT_EQ(window.store.currentPage, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.acquiring(); }, 10000));

    EXPECT_EQ(names(window.store.pages),
              (std::vector<std::string>{"im0000.jpg", "im0001.jpg", "im0002.jpg", "im0003.jpg",
                                        "im0004.jpg"}));
    EXPECT_EQ(window.store.currentPage, 4);
    EXPECT_EQ(fs::path(window.shown).filename(), "im0004.jpg");
    EXPECT_TRUE(window.trashVisible);
    EXPECT_TRUE(window.saveEnabled);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_GE(window.repaints, 3);
    EXPECT_TRUE(window.notices.empty());
    // "Escanear" came back only at the end: nothing re-enabled it between pages.
    EXPECT_EQ(window.log.front(), "scan off");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "scan on"), 1);

    // The first listed source, without its own interface.
    const std::vector<fakes::Call> opens = script().callsOf(trip::OpenDS);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(openedId(opens[0]), 11u);
    const std::vector<fakes::Call> enables = script().callsOf(trip::EnableDS);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(shownUi(enables[0]), 0);

    // Each file is exactly the quality-90 encoding of the delivered pixels.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string path = folder() + "/im000" + std::to_string(i + 2) + ".jpg";
        const std::vector<unsigned char> bytes = testwin::readFile(path);
        const auto& c = colours[i];
        EXPECT_EQ(bytes, app::jpeg::encode(testwin::solid(16, 12, c.r, c.g, c.b), 90));
        const app::jpeg::RgbImage page = app::jpeg::decode(bytes);
        ASSERT_EQ(page.width, 16);
        ASSERT_EQ(page.height, 12);
        EXPECT_NEAR(page.rgb[0], c.r, 3);
        EXPECT_NEAR(page.rgb[1], c.g, 3);
        EXPECT_NEAR(page.rgb[2], c.b, 3);
    }
    // No temporary file is left beside the pages.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder()))
        ++entries;
    EXPECT_EQ(entries, 5);
}

TEST_F(CaptureFlowTest, PageFilesAreBaselineColourJpegAtQualityNinety)
{
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(x * 50, y * 100, 255 - x * 40));
    const std::vector<unsigned char> bytes = app::capture::encodePage(image);

    // Channels in R, G, B order, rows packed despite the image's padded rows.
    const app::jpeg::RgbImage rgb = app::capture::toRgb(image);
    ASSERT_EQ(rgb.rgb.size(), 5u * 3 * 3);
    EXPECT_EQ(rgb.rgb[(2 * 5 + 4) * 3 + 0], 200);
    EXPECT_EQ(rgb.rgb[(2 * 5 + 4) * 3 + 1], 200);
    EXPECT_EQ(rgb.rgb[(2 * 5 + 4) * 3 + 2], 255 - 160);

    // SOF0 (baseline) with three components; no progressive frame.
    bool baseline = false, progressive = false;
    int components = 0, lumaDc = -1;
    for (std::size_t i = 2; i + 9 < bytes.size() && bytes[i] == 0xFF;) {
        const int marker = bytes[i + 1];
        const std::size_t length = std::size_t(bytes[i + 2]) << 8 | bytes[i + 3];
        if (marker == 0xC0) {
            baseline = true;
            components = bytes[i + 9];
        }
        if (marker == 0xC2)
            progressive = true;
        if (marker == 0xDB && lumaDc < 0)
            lumaDc = bytes[i + 5]; // first table, first (DC) entry
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);
    EXPECT_EQ(components, 3);
    // The standard luminance DC step 16 scaled to quality 90: (16 * 20 + 50) / 100.
    EXPECT_EQ(lumaDc, 3);

    EXPECT_THROW(app::capture::encodePage(QImage()), std::runtime_error);
}

TEST_F(CaptureFlowTest, AClickWithoutSessionChangesNothing)
{
    window.store.sessionId.clear();
    flow.GoAcquireClick();
    EXPECT_EQ(flow.manager(), nullptr);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(script().calls.empty());
}

TEST(CaptureWithoutTwain, EveryClickSaysSoAndGivesTheButtonBack)
{
    fakes::ScriptedDsm dsm(std::vector<platform::FolderKind>{}); // no DSM library anywhere
    RecordingWindow window;
    ASSERT_TRUE(window.store.OpenSession("A17", ""));
    int made = 0;
    CaptureFlow flow(window, [&] {
        ++made;
        auto manager = std::make_unique<twain::TTwainManager>();
        manager->SetFolderProvider(dsm.folders());
        return manager;
    });
    for (int click = 1; click <= 2; ++click) {
        flow.GoAcquireClick();
        EXPECT_EQ(window.notices, std::vector<std::string>(click, "Twain is not installed."));
        EXPECT_TRUE(window.scanEnabled);
        EXPECT_FALSE(window.saveEnabled);
        EXPECT_FALSE(flow.acquiring());
    }
    EXPECT_EQ(made, 1) << "the manager is made once";
}

TEST_F(CaptureFlowTest, AttemptsThatStartNoAcquisitionGiveTheButtonsBack)
{
    struct Case
    {
        const char* name;
        std::function<void(fakes::DsmScript&)> arrange;
    };
    const Case cases[] = {
        {"no source installed", [](fakes::DsmScript& s) { s.sources.clear(); }},
        {"source cannot be opened",
         [](fakes::DsmScript& s) { s.queue(trip::OpenDS, TWRC_FAILURE); }},
        {"source cannot be enabled",
         [](fakes::DsmScript& s) { s.queue(trip::EnableDS, TWRC_FAILURE); }},
    };
    scanPages(2);
    window.store.currentPage = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().calls.clear();
        script().queued.clear();
        script().sources = {fakes::sourceIdentity(11, "Flatbed")};
        c.arrange(script());

        flow.GoAcquireClick();

        EXPECT_FALSE(flow.acquiring());
        EXPECT_TRUE(window.scanEnabled);
        EXPECT_TRUE(window.saveEnabled);
        EXPECT_TRUE(window.trashVisible);
        EXPECT_TRUE(window.notices.empty());
        EXPECT_EQ(window.store.currentPage, 0) << "the first page is shown";
        EXPECT_EQ(fs::path(window.shown).filename(), "im0000.jpg");
        EXPECT_EQ(flow.manager()->OpenSourceCount(), 0) << "a source that failed is not kept open";
    }
}

TEST_F(CaptureFlowTest, TheSelectionDialogPicksTheSourceOrEndsTheAttempt)
{
    window.selectDevice = true;
    window.showUi = true;
    {
        testdialog::DialogDriver driver([](twain::TFormSelectSource& form) { form.reject(); });
        flow.GoAcquireClick();
        EXPECT_TRUE(driver.seen());
    }
    EXPECT_FALSE(flow.acquiring());
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_FALSE(window.saveEnabled);
    EXPECT_TRUE(window.notices.empty());
    EXPECT_TRUE(script().callsOf(trip::OpenDS).empty());

    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    {
        testdialog::DialogDriver driver([](twain::TFormSelectSource& form) {
            form.list()->setCurrentRow(1);
            form.accept();
        });
        flow.GoAcquireClick();
        EXPECT_TRUE(driver.seen()) << "the dialog comes at every click";
    }
    const std::vector<fakes::Call> opens = script().callsOf(trip::OpenDS);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(openedId(opens[0]), 12u);
    const std::vector<fakes::Call> enables = script().callsOf(trip::EnableDS);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_NE(shownUi(enables[0]), 0) << "Mostrar interfaz";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.acquiring(); }, 10000));
    EXPECT_EQ(names(window.store.pages), std::vector<std::string>{"im0000.jpg"});
}

TEST_F(CaptureFlowTest, ACancelThrowsEveryPageAwayAndTheNumberingGoesOn)
{
    scanPages(2);
    twain::TTwainManager* const manager = flow.manager();
    script().notifications = {MSG_CLOSEDSREQ}; // the scanner's window closed
    scan();

    EXPECT_EQ(flow.manager(), manager) << "the manager is kept";
    EXPECT_TRUE(window.store.pages.empty());
    EXPECT_FALSE(fs::exists(folder() + "/im0000.jpg"));
    EXPECT_FALSE(fs::exists(folder() + "/im0001.jpg"));
    EXPECT_TRUE(window.shown.empty());
    EXPECT_FALSE(window.trashVisible);
    EXPECT_FALSE(window.saveEnabled);
    EXPECT_TRUE(window.scanEnabled);

    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    scan();
    EXPECT_EQ(names(window.store.pages), std::vector<std::string>{"im0002.jpg"});
}

TEST_F(CaptureFlowTest, AFailedImageGivesScanBackAtOnceAndTheOthersAreStored)
{
    queuePage(script(), 4, 4, {200, 0, 0});
    script().queue(trip::NativeXfer, TWRC_FAILURE);
    queuePage(script(), 4, 4, {0, 0, 200});
    script().pending = 3;
    script().notifications = {MSG_XFERREADY};
    scan();

    EXPECT_EQ(names(window.store.pages), (std::vector<std::string>{"im0000.jpg", "im0001.jpg"}));
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"scan off", "show im0000.jpg", "scan on", "show im0001.jpg",
                                        "scan on", "show im0001.jpg"}));
    EXPECT_TRUE(window.notices.empty());
    EXPECT_TRUE(window.saveEnabled);
}

TEST_F(CaptureFlowTest, AFailedWriteEndsTheScanKeepingTheStoredPages)
{
    queuePage(script(), 8, 8, {50, 60, 70});
    queuePage(script(), 96, 96, {}, true); // noise: far beyond the size limit below
    queuePage(script(), 8, 8, {70, 60, 50});
    script().pending = 3;
    flow.GoAcquireClick();
    ASSERT_TRUE(flow.acquiring());
    twain::TTwainSource* source = flow.manager()->ChosenSource();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->IsEnabled());
    // Offered by hand, so that the error comes back here and not through Qt.
    flow.manager()->EventTimer()->stop();
    script().notifications = {MSG_XFERREADY};
    platform::WinMsg message{};
    {
        testwin::FileSizeLimit limit(4096);
        EXPECT_THROW(source->ProcessEvent(&message), std::runtime_error);
    }
    source = nullptr; // freed by the acquisition's end

    EXPECT_FALSE(flow.acquiring());
    EXPECT_EQ(names(window.store.pages), std::vector<std::string>{"im0000.jpg"});
    EXPECT_EQ(window.store.pageCounter, 2) << "the failed page's number is used up";
    EXPECT_FALSE(fs::exists(folder() + "/im0001.jpg"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder()))
        ++entries;
    EXPECT_EQ(entries, 1) << "no partial or temporary file left";
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_TRUE(window.saveEnabled);
    // The rest of the scan was dropped, not stored.
    EXPECT_EQ(script().callsOf(trip::NativeXfer).size(), 2u);
    EXPECT_EQ(script().callsOf(trip::ResetXfers).size(), 1u);
}

TEST(CaptureFailure, AnErrorInTheClickGivesTheButtonsBackBeforeItGoesOn)
{
    RecordingWindow window;
    ASSERT_TRUE(window.store.OpenSession("A17", ""));
    CaptureFlow flow(window, []() -> std::unique_ptr<twain::TTwainManager> {
        throw std::runtime_error("no memory for the manager");
    });
    EXPECT_THROW(flow.GoAcquireClick(), std::runtime_error);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_FALSE(flow.acquiring());
    EXPECT_FALSE(window.handlerGate.busy());
}
