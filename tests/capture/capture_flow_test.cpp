// Page capture through the scan station and the real TWAIN manager, with the
// scriptable DSM as the scanner and real page files in a temporary session.
#include "platform/system/global_memory.h"
#include "tests/capture/pumped_manager.h"
#include "tests/core/file_size_limit.h"
#include "tests/core/station_fixture.h"
#include "tests/fakes/locked_block.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/twain/dib_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <utility>

namespace fs = std::filesystem;
namespace trip = fakes::trip;
using capture_test::PumpedManager;
using namespace std::chrono_literals;

namespace {

struct Rgb
{
    std::uint8_t r, g, b;
};

// A bottom-up 24-bit DIB in a global memory block; `noisy` fills it with
// random pixels (a large JPEG), otherwise with `colour`.
TW_HANDLE makeDib(int width, int height, Rgb colour, bool noisy = false)
{
    std::mt19937 random(7);
    return fakes::globalCopy(testing_support::bottomUpDib24(width, height, [&](int, int) {
        if (!noisy)
            return std::array<std::uint8_t, 3>{colour.b, colour.g, colour.r};
        const auto b = std::uint8_t(random()), g = std::uint8_t(random()),
                   r = std::uint8_t(random());
        return std::array<std::uint8_t, 3>{b, g, r};
    }));
}

// A page the source delivers; `whileRead` runs while the source reads it, as
// the window's loop keeps turning under a real source's progress window.
void queuePage(fakes::DsmScript& script, int width, int height, Rgb colour, bool noisy = false,
               std::function<void()> whileRead = {})
{
    script.queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [=](TW_MEMREF data) {
                                                   if (whileRead)
                                                       whileRead();
                                                   *static_cast<TW_HANDLE*>(data) =
                                                       makeDib(width, height, colour, noisy);
                                               }});
}

// The pixels makeDib(width, height, {}, true) delivers, top-down.
app::RgbImage noisePixels(int width, int height)
{
    app::RgbImage image{width, height, std::vector<unsigned char>(std::size_t(width) * height * 3)};
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* px = &image.rgb[(std::size_t(height - 1 - y) * width + x) * 3];
            px[2] = std::uint8_t(random());
            px[1] = std::uint8_t(random());
            px[0] = std::uint8_t(random());
        }
    return image;
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t pageFilesIn(const std::string& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        count += it->path().extension() == ".jpg";
    return count;
}

// The real codec, whose page encodings wait while the test holds them: what
// the station does while a page is being stored. A hold lasts ten seconds at
// most, so a station that waits for its page on the main thread fails the
// test instead of hanging it.
class HeldCodec : public app::JpegCodec
{
public:
    std::vector<unsigned char> encode(const app::RgbImage& image, int quality) const override
    {
        return m_jpeg.encode(image, quality);
    }
    app::RgbImage decode(const unsigned char* data, std::size_t size) const override
    {
        return m_jpeg.decode(data, size);
    }
    std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width, int height,
                                           int quality, const RowsRead& rowsRead) const override
    {
        int number = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            number = ++m_started;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return number <= m_releasedUpTo || number == m_releasedOne; });
        }
        std::vector<unsigned char> bytes =
            m_jpeg.encodeRgb32(pixels, width, height, quality, rowsRead);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_encoded.push_back(number);
        }
        m_changed.notify_all();
        return bytes;
    }

    // From now on, page encodings wait until released.
    void hold()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_heldAt = m_releasedUpTo = m_started;
        m_releasedOne = 0;
    }
    // Lets the first `count` page encodings since the hold go on; all of them
    // when count is negative.
    void release(int count = -1)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_releasedUpTo = count < 0 ? std::numeric_limits<int>::max() : m_heldAt + count;
        }
        m_changed.notify_all();
    }
    // Lets the `number`th page encoding since the hold (from 1) go on, out of turn.
    void releaseOne(int number)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_releasedOne = m_heldAt + number;
        }
        m_changed.notify_all();
    }
    // Waits, five seconds at most, until the `number`th page encoding since
    // the hold has given its bytes; answers whether it has.
    bool waitEncoded(int number)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::find(m_encoded.begin(), m_encoded.end(), m_heldAt + number) !=
                   m_encoded.end();
        });
    }
    // Waits, five seconds at most, until `count` page encodings since the hold
    // have started; answers whether they have.
    bool waitStarted(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_started >= m_heldAt + count; });
    }

private:
    platform::LibjpegCodec m_jpeg;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable int m_started = 0;
    int m_heldAt = 0;
    int m_releasedUpTo = std::numeric_limits<int>::max();
    int m_releasedOne = 0;
    mutable std::vector<int> m_encoded;
};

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

class CaptureFlowTest : public core_test::StationFixture
{
protected:
    CaptureFlowTest()
    {
        codec = &held;
        makeManager = [this] {
            ++made;
            auto created = std::make_unique<PumpedManager>(dsm.folders());
            manager = created.get();
            return created;
        };
    }
    // The manager goes with the station, before the DSM it was loaded from.
    ~CaptureFlowTest() override { station.reset(); }

    void SetUp() override
    {
        StationFixture::SetUp();
        script().sources = {fakes::sourceIdentity(11, "Flatbed"),
                            fakes::sourceIdentity(12, "Feeder")};
        open("A17", "http://localhost/up");
    }

    fakes::DsmScript& script() { return dsm.script(); }

    // The event timer's ticks until the acquisition is over.
    void pump()
    {
        for (int tick = 0; tick < 100 && station->busy() == app::Busy::Acquiring; ++tick) {
            ASSERT_TRUE(manager->timerRunning) << "acquiring without the event timer";
            manager->tick();
        }
        ASSERT_EQ(station->busy(), app::Busy::Idle);
    }

    // Click, then the ticks that run the acquisition to its end.
    void scan()
    {
        station->GoAcquireClick();
        ASSERT_EQ(station->busy(), app::Busy::Acquiring);
        pump();
    }

    // Pages stored by an earlier scan of this session.
    void scanPages(int count)
    {
        for (int i = 0; i < count; ++i)
            queuePage(script(), 8, 8, {90, 90, 90});
        script().pending = static_cast<TW_UINT16>(count);
        script().notifications = {MSG_XFERREADY};
        scan();
        ASSERT_EQ(session().pages.size(), std::size_t(count));
        view.log.clear();
    }

    HeldCodec held;
    fakes::ScriptedDsm dsm;
    PumpedManager* manager = nullptr;
    int made = 0;
};

} // namespace

TEST_F(CaptureFlowTest, ScansPagesIntoTheSessionAfterThoseItHolds)
{
    scanPages(2);
    ASSERT_EQ(session().pageCounter, 2);
    const Rgb colours[] = {{200, 30, 40}, {20, 180, 60}, {10, 40, 220}};
    for (const Rgb& c : colours)
        queuePage(script(), 16, 12, c);
    script().pending = 3;
    script().notifications = {MSG_NULL, MSG_XFERREADY};
    script().calls.clear();

    station->GoAcquireClick();
    EXPECT_FALSE(view.scanEnabled);
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_EQ(session().currentPage, 0);
    pump();

    EXPECT_EQ(names(session().pages),
              (std::vector<std::string>{"im0000.jpg", "im0001.jpg", "im0002.jpg", "im0003.jpg",
                                        "im0004.jpg"}));
    EXPECT_EQ(session().currentPage, 4);
    EXPECT_EQ(view.picture.width, 16);
    EXPECT_TRUE(view.trashVisible);
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_TRUE(view.scanEnabled);
    // Each page event shows the newest page that had to be stored before it
    // (the first here), the end the last page, and the reload that page again.
    EXPECT_EQ(view.count("picture 16x12"), 3);
    EXPECT_TRUE(view.notices.empty());
    // "Escanear" came back only at the end: nothing re-enabled it between pages.
    EXPECT_EQ(view.log.front(), "scan off");
    EXPECT_EQ(view.count("scan on"), 1);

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
        const std::string path = pagePath("A17", i + 2);
        const auto& c = colours[i];
        app::RgbImage delivered{16, 12, {}};
        for (int p = 0; p < 16 * 12; ++p)
            delivered.rgb.insert(delivered.rgb.end(), {c.r, c.g, c.b});
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, jpeg.encode(delivered, 90));
    }
    // No temporary file is left beside the pages.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder("A17")), fs::directory_iterator()), 5);
    EXPECT_EQ(made, 1) << "the manager is made once";
}

TEST_F(CaptureFlowTest, ThePageIndicatorFollowsScansTurnsDeletionsAndUploads)
{
    EXPECT_EQ(view.indicator, ""); // the session opened without pages
    view.indicators.clear();
    for (int i = 0; i < 3; ++i)
        queuePage(script(), 8 + 8 * i, 8, {90, 90, 90});
    script().pending = 3;
    script().notifications = {MSG_XFERREADY};
    scan();
    const auto pagesLog = [&] { return std::exchange(view.indicators, {}); };
    // As the scan waits for the pages (two are stored at once: the third
    // page's event waits for the first), then at the end, once more on reload.
    EXPECT_EQ(pagesLog(), (std::vector<std::string>{"1 / 1", "3 / 3", "3 / 3"}));

    struct Step
    {
        const char* what;
        std::function<void()> click;
        const char* shown;
    };
    view.answerYes = true;
    const Step steps[] = {
        {"<<", [&] { station->SpeedButton1Click(); }, "2 / 3"},
        {"<<", [&] { station->SpeedButton1Click(); }, "1 / 3"},
        {">>", [&] { station->SpeedButton2Click(); }, "2 / 3"},
        {"turn", [&] { station->ImageHolderClick(); }, "2 / 3"},
        {"delete", [&] { station->Image1Click(); }, "2 / 2"},
    };
    for (const Step& step : steps) {
        step.click();
        EXPECT_EQ(pagesLog(), std::vector<std::string>{step.shown}) << step.what;
    }

    // An upload that fails shows what is left: one page went meanwhile.
    ASSERT_TRUE(station->SessionWork("A17", "http://127.0.0.1:1/up")); // nothing listens there
    fs::remove(pagePath("A17", 0));
    station->Button1Click();
    ASSERT_TRUE(loop.runUntil([&] { return station->busy() == app::Busy::Idle; }));
    EXPECT_EQ(view.indicator, "1 / 1");
    station->FormClose();
    EXPECT_EQ(view.indicator, "");
}

TEST_F(CaptureFlowTest, PageFilesAreBaselineColourJpegAtQualityNinety)
{
    queuePage(script(), 5, 3, {200, 100, 50});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    scan();
    ASSERT_EQ(session().pages.size(), 1u);
    std::ifstream in(session().pages[0], std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};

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
    // Red, green and blue in that order.
    const app::RgbImage page = platform::jpeg::decode(bytes);
    EXPECT_NEAR(page.rgb[0], 200, 4);
    EXPECT_NEAR(page.rgb[1], 100, 4);
    EXPECT_NEAR(page.rgb[2], 50, 4);
}

// The DSM stays loaded between the scans of a session and is let go when the
// session ends; the next session's click loads it again into the same manager.
TEST_F(CaptureFlowTest, TheScannerIsLetGoWhenTheSessionEnds)
{
    scanPages(1);
    ASSERT_TRUE(manager->IsDSMLoaded());
    station->FormClose();
    EXPECT_FALSE(manager->IsDSMLoaded());
    EXPECT_FALSE(manager->IsDSMOpen());

    open("A18", "http://localhost/up");
    scanPages(1);
    EXPECT_TRUE(manager->IsDSMLoaded());
    EXPECT_EQ(session().pages.size(), 1u);
    EXPECT_EQ(made, 1) << "the manager is made once";
}

// A moment after the window shows, the DSM is loaded and opened while the clerk
// looks at it, so the click only opens the source; a window that closes first,
// or is closed after it, holds nothing.
TEST_F(CaptureFlowTest, TheShownWindowMakesTheScannerReadyAndItsCloseLetsItGo)
{
    EXPECT_EQ(made, 0) << "nothing before the window's first moment";
    loop.advance(std::chrono::milliseconds(50));
    ASSERT_EQ(made, 1);
    EXPECT_TRUE(manager->IsDSMLoaded());
    EXPECT_TRUE(manager->IsDSMOpen());
    EXPECT_EQ(script().callsOf(trip::OpenDSM).size(), 1u);
    EXPECT_TRUE(script().callsOf(trip::OpenDS).empty()) << "the source waits for the click";
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(loop.errors.empty());

    station->FormClose();
    EXPECT_FALSE(manager->IsDSMLoaded());
    loop.advance(std::chrono::seconds(1));
    EXPECT_FALSE(manager->IsDSMLoaded()) << "a window in the tray makes nothing ready";

    open("A18", "http://localhost/up");
    station->FormClose(); // before its first moment has passed
    loop.advance(std::chrono::seconds(1));
    EXPECT_FALSE(manager->IsDSMLoaded());

    open("A19", "http://localhost/up");
    loop.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(manager->IsDSMOpen());
    script().calls.clear();
    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    station->GoAcquireClick();
    EXPECT_TRUE(script().callsOf(trip::OpenDSM).empty()) << "the click opened the DSM again";
    EXPECT_EQ(script().callsOf(trip::OpenDS).size(), 1u);
    pump();
    EXPECT_EQ(session().pages.size(), 1u);
    EXPECT_EQ(made, 1) << "the manager is made once";
}

// What fails while the window makes the scanner ready is told at the click,
// as it would be without it: a DSM that cannot open and a scanner not found
// are tried again there, and a TWAIN layer that cannot be made is the click's error.
TEST_F(CaptureFlowTest, WhatFailsBeforeTheClickIsToldAtTheClick)
{
    script().queue(trip::OpenDSM, TWRC_FAILURE);
    loop.advance(std::chrono::milliseconds(50));
    ASSERT_EQ(made, 1);
    EXPECT_FALSE(manager->IsDSMOpen());
    script().calls.clear();
    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    station->GoAcquireClick();
    EXPECT_EQ(script().callsOf(trip::OpenDSM).size(), 1u) << "the click tries again";
    pump();
    EXPECT_EQ(session().pages.size(), 1u);

    station->FormClose();
    script().sources.clear();
    script().calls.clear();
    open("A18", "http://localhost/up");
    loop.advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(manager->IsDSMOpen()) << "no scanner found: the click looks afresh";
    script().sources = {fakes::sourceIdentity(11, "Flatbed")};
    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    scan();
    EXPECT_EQ(session().pages.size(), 1u);

    station->FormClose();
    station.reset();
    makeManager = []() -> std::unique_ptr<twain::TCustomTwainManager> {
        throw std::runtime_error("no TWAIN layer");
    };
    start();
    open("A19", "http://localhost/up");
    loop.advance(std::chrono::seconds(1));
    EXPECT_TRUE(loop.errors.empty());
    EXPECT_TRUE(view.errors.empty());
    EXPECT_THROW(station->GoAcquireClick(), std::runtime_error);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    EXPECT_TRUE(view.scanEnabled);
}

TEST_F(CaptureFlowTest, AClickWithoutSessionChangesNothing)
{
    station->FormClose();
    view.log.clear();
    station->GoAcquireClick();
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(view.log.empty());
    EXPECT_TRUE(script().calls.empty());
}

TEST_F(CaptureFlowTest, WithoutTwainEveryClickSaysSoAndGivesTheButtonBack)
{
    fakes::ScriptedDsm nowhere(std::vector<platform::FolderKind>{}); // no DSM library anywhere
    makeManager = [&] {
        ++made;
        return std::make_unique<PumpedManager>(nowhere.folders());
    };
    // Every place the DSM was looked for, in search order.
    std::string expected = "Twain is not installed.\n\nSe buscó en:";
    for (const twain::DSMCandidate& candidate : twain::DSMSearchOrder())
        expected += "\n" + nowhere.folder(candidate.kind) + candidate.fileName;
    loop.advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(view.notices.empty()) << "told at the click, not when the window shows";
    for (int click = 1; click <= 2; ++click) {
        station->GoAcquireClick();
        EXPECT_EQ(view.notices, std::vector<std::string>(click, expected));
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_FALSE(view.saveEnabled);
        EXPECT_EQ(station->busy(), app::Busy::Idle);
    }
    EXPECT_EQ(made, 1) << "the manager is made once";
    station.reset();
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().calls.clear();
        script().queued.clear();
        script().sources = {fakes::sourceIdentity(11, "Flatbed")};
        c.arrange(script());

        station->GoAcquireClick();

        EXPECT_EQ(station->busy(), app::Busy::Idle);
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_TRUE(view.saveEnabled);
        EXPECT_TRUE(view.trashVisible);
        EXPECT_TRUE(view.notices.empty());
        EXPECT_EQ(session().currentPage, 0) << "the first page is shown";
        EXPECT_EQ(view.picture.width, 8);
        EXPECT_EQ(manager->OpenSourceCount(), 0) << "a source that failed is not kept open";
    }
}

// A scanner switched on after a click that found none (or a driver that failed
// while it listed them) is found at the next click.
TEST_F(CaptureFlowTest, AScannerThatAppearsAfterAnEmptyListIsFoundAtTheNextClick)
{
    script().sources.clear();
    station->GoAcquireClick();
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    EXPECT_TRUE(script().callsOf(trip::OpenDS).empty());

    script().sources = {fakes::sourceIdentity(11, "Flatbed")};
    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    scan();
    EXPECT_EQ(script().callsOf(trip::OpenDS).size(), 1u);
    EXPECT_EQ(session().pages.size(), 1u);
}

TEST_F(CaptureFlowTest, TheChooserPicksTheSourceOrEndsTheAttempt)
{
    view.checked = {true, true}; // "Mostrar interfaz", "Seleccionar disp."
    manager = nullptr;
    station->GoAcquireClick(); // the chooser is left without a choice
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->chooserRuns, 1);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(script().callsOf(trip::OpenDS).empty());

    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    manager->chooserAnswer = 1;
    scan();
    EXPECT_EQ(manager->chooserRuns, 2) << "the chooser comes at every click";
    const std::vector<fakes::Call> opens = script().callsOf(trip::OpenDS);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(openedId(opens[0]), 12u);
    const std::vector<fakes::Call> enables = script().callsOf(trip::EnableDS);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_NE(shownUi(enables[0]), 0) << "Mostrar interfaz";
    EXPECT_EQ(names(session().pages), std::vector<std::string>{"im0000.jpg"});
}

TEST_F(CaptureFlowTest, ACancelThrowsEveryPageAwayAndTheNumberingGoesOn)
{
    scanPages(2);
    twain::TCustomTwainManager* const first = manager;
    script().notifications = {MSG_CLOSEDSREQ}; // the scanner's window closed
    scan();

    EXPECT_EQ(manager, first) << "the manager is kept";
    EXPECT_TRUE(session().pages.empty());
    EXPECT_FALSE(fs::exists(pagePath("A17", 0)));
    EXPECT_FALSE(fs::exists(pagePath("A17", 1)));
    EXPECT_FALSE(view.pictureShown());
    EXPECT_FALSE(view.trashVisible);
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_TRUE(view.scanEnabled);

    queuePage(script(), 4, 4, {1, 2, 3});
    script().pending = 1;
    script().notifications = {MSG_XFERREADY};
    scan();
    EXPECT_EQ(names(session().pages), std::vector<std::string>{"im0002.jpg"});
}

TEST_F(CaptureFlowTest, AFailedImageGivesScanBackAtOnceAndTheOthersAreStored)
{
    queuePage(script(), 4, 4, {200, 0, 0});
    script().queue(trip::NativeXfer, TWRC_FAILURE);
    queuePage(script(), 6, 4, {0, 0, 200});
    script().pending = 3;
    script().notifications = {MSG_XFERREADY};
    view.log.clear();
    scan();

    EXPECT_EQ(names(session().pages), (std::vector<std::string>{"im0000.jpg", "im0001.jpg"}));
    EXPECT_EQ(view.log, (std::vector<std::string>{"scan off", "save off", "picture 4x4", "scan on",
                                                  "save on", "picture 6x4", "scan on", "save off",
                                                  "picture 6x4", "save on", "save on"}));
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(view.saveEnabled);
}

// A page that cannot be stored ends the scan keeping the pages stored before
// it. It is found out once the source has read the second sheet after it:
// that sheet and the one between are dropped with the rest of the scan.
TEST_F(CaptureFlowTest, APageThatCannotBeStoredEndsTheScanKeepingTheStoredPages)
{
    struct Case
    {
        const char* name;
        const char* id;
        int width, height;
        bool noisy;
        int counterAfter; // the failed page's number is used up once its file was tried
    };
    const Case cases[] = {
        {"a full disk", "F1", 96, 96, true, 2}, // noise: far beyond the size limit below
        {"a page JPEG cannot hold", "F2", 70000, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.id, "http://localhost/up");
        script().calls.clear();
        script().queued.clear();
        queuePage(script(), 8, 8, {50, 60, 70});
        queuePage(script(), c.width, c.height, {}, c.noisy);
        queuePage(script(), 8, 8, {70, 60, 50});
        queuePage(script(), 8, 8, {70, 60, 50});
        queuePage(script(), 8, 8, {70, 60, 50});
        script().pending = 5;
        station->GoAcquireClick();
        ASSERT_EQ(station->busy(), app::Busy::Acquiring);
        script().notifications = {MSG_XFERREADY};
        {
            core_test::FileSizeLimit limit(4096);
            EXPECT_THROW(manager->tick(), std::runtime_error);
        }

        EXPECT_EQ(station->busy(), app::Busy::Idle);
        EXPECT_EQ(names(session().pages), std::vector<std::string>{"im0000.jpg"});
        EXPECT_EQ(session().pageCounter, c.counterAfter);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder(c.id)), fs::directory_iterator()), 1)
            << "no partial or temporary file left";
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_TRUE(view.saveEnabled);
        EXPECT_EQ(script().callsOf(trip::NativeXfer).size(), 4u);
        EXPECT_EQ(script().callsOf(trip::ResetXfers).size(), 1u) << "the rest of the scan dropped";

        // The next scan goes on with the numbering.
        queuePage(script(), 8, 8, {1, 2, 3});
        script().pending = 1;
        script().notifications = {MSG_XFERREADY};
        scan();
        EXPECT_EQ(names(session().pages),
                  (std::vector<std::string>{"im0000.jpg", app::pageFileName(c.counterAfter)}));
    }
}

// Page k is encoded while the source reads sheet k + 1, and so is page k + 1
// while it reads sheet k + 2; the source is never more than those two pages
// ahead of the files.
TEST_F(CaptureFlowTest, TwoPagesAreStoredWhileTheSourceReadsTheNext)
{
    constexpr int kSheets = 4;
    held.hold();
    std::vector<std::string> seen;
    const auto note = [&](int sheet, int started) {
        const bool encoding = held.waitStarted(started);
        seen.push_back(std::to_string(sheet) + ": " +
                       (encoding ? std::to_string(started) : std::string("fewer")) +
                       " encodings started, " + std::to_string(pageFilesIn(folder("A17"))) +
                       " files");
    };
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        std::function<void()> whileRead;
        if (sheet == 1)
            whileRead = [&] { note(1, 1); };
        if (sheet == 2)
            whileRead = [&] {
                note(2, 2);
                held.release(1); // the first page only
            };
        if (sheet == 3)
            whileRead = [&] {
                note(3, 3);
                held.release();
            };
        queuePage(script(), 33 + sheet, 17, {}, true, whileRead);
    }
    script().pending = kSheets;
    script().notifications = {MSG_XFERREADY};
    scan();

    // The third sheet is read once the first page is stored, while the
    // second and third are being encoded.
    EXPECT_EQ(seen, (std::vector<std::string>{"1: 1 encodings started, 0 files",
                                              "2: 2 encodings started, 0 files",
                                              "3: 3 encodings started, 1 files"}));
    ASSERT_EQ(names(session().pages),
              (std::vector<std::string>{"im0000.jpg", "im0001.jpg", "im0002.jpg", "im0003.jpg"}));
    // Each file holds exactly what encoding the delivered page as RGB gives.
    for (int sheet = 0; sheet < kSheets; ++sheet)
        EXPECT_EQ(fileBytes(session().pages[std::size_t(sheet)]),
                  jpeg.encode(noisePixels(33 + sheet, 17), app::kPageQuality))
            << sheet;
    EXPECT_EQ(view.picture.width, 33 + kSheets - 1) << "the last page is shown";
}

// A page whose encoding ends first still waits for the page before it: its
// file comes after that page's, and not at all when that page cannot be
// stored (its number is given back).
TEST_F(CaptureFlowTest, APageEncodedFirstStillWaitsForThePageBeforeIt)
{
    held.hold();
    bool secondEncoded = false;
    std::size_t filesMeanwhile = 99;
    queuePage(script(), 96, 96, {}, true); // noise: far beyond the size limit below
    queuePage(script(), 8, 8, {1, 2, 3});
    queuePage(script(), 8, 8, {4, 5, 6}, false, [&] {
        ASSERT_TRUE(held.waitStarted(2));
        held.releaseOne(2); // the second page's encoding, ahead of the first
        secondEncoded = held.waitEncoded(2);
        filesMeanwhile = pageFilesIn(folder("A17"));
        held.release();
    });
    script().pending = 3;
    station->GoAcquireClick();
    ASSERT_EQ(station->busy(), app::Busy::Acquiring);
    script().notifications = {MSG_XFERREADY};
    {
        core_test::FileSizeLimit limit(4096);
        EXPECT_THROW(manager->tick(), std::runtime_error);
    }

    EXPECT_TRUE(secondEncoded);
    EXPECT_EQ(filesMeanwhile, 0u) << "no file before the first page's";
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    EXPECT_TRUE(session().pages.empty());
    EXPECT_EQ(pageFilesIn(folder("A17")), 0u) << "the second page was not written";
    EXPECT_EQ(session().pageCounter, 1) << "only the first page's number is used up";
    EXPECT_EQ(script().callsOf(trip::NativeXfer).size(), 3u);
}

// "Cerrar" during a scan: the scanner's windows are asked to close (their
// close is the cancel that ends a driver that hangs), again as long as the scan
// runs; the close itself runs once it has ended.
TEST_F(CaptureFlowTest, ACloseDuringAScanClosesTheScannersWindowsThenRuns)
{
    queuePage(script(), 8, 8, {1, 2, 3});
    script().pending = 1;
    station->GoAcquireClick();
    ASSERT_EQ(station->busy(), app::Busy::Acquiring);

    station->N1Click();
    EXPECT_EQ(view.count("closeScannerWindows"), 1);
    EXPECT_EQ(view.ended, 0) << "the close waits for the scan";
    loop.advance(250ms); // the windows of a sheet that starts later are closed too
    EXPECT_EQ(view.count("closeScannerWindows"), 3);

    script().notifications = {MSG_XFERREADY};
    pump();
    loop.advance(250ms);
    EXPECT_EQ(view.ended, 1);
    EXPECT_EQ(view.count("closeScannerWindows"), 3) << "nothing is closed once the scan ended";
}

// The source cancels while the two pages before are still being stored: they
// are stored and thrown away with the others; nothing lands in the folder
// afterwards.
TEST_F(CaptureFlowTest, ACancelWhilePagesAreStoredLeavesNoPageBehind)
{
    scanPages(1);
    held.hold();
    queuePage(script(), 64, 64, {}, true);
    queuePage(script(), 65, 64, {}, true);
    script().queue(trip::NativeXfer, fakes::Step{TWRC_CANCEL, [&](TW_MEMREF) {
                                                     // Both pages are being stored.
                                                     EXPECT_TRUE(held.waitStarted(2));
                                                     held.release();
                                                 }});
    script().pending = 3;
    script().notifications = {MSG_XFERREADY};
    scan();

    EXPECT_TRUE(session().pages.empty());
    EXPECT_EQ(session().pageCounter, 3) << "the numbering goes on";
    EXPECT_FALSE(view.pictureShown());
    EXPECT_FALSE(view.saveEnabled);
    station.reset(); // whatever the station still runs ends here
    EXPECT_FALSE(fs::exists(folder("A17")));
}

TEST_F(CaptureFlowTest, AnErrorInTheClickGivesTheButtonsBackBeforeItGoesOn)
{
    makeManager = []() -> std::unique_ptr<twain::TCustomTwainManager> {
        throw std::runtime_error("no memory for the manager");
    };
    EXPECT_THROW(station->GoAcquireClick(), std::runtime_error);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    EXPECT_FALSE(station->gate().busy());
}

// A feeder scan into A17 with a /scan for B2, a close and the review's clicks
// coming while the pages are read: every page lands in A17, and the request
// and the close run once the scan has ended, in the order they came.
TEST_F(CaptureFlowTest, NothingCutsIntoAScan)
{
    scanPages(1);
    bool scanned = false;
    std::vector<std::string> pagesWhenB2Opened;
    const auto arrivals = [&] {
        station->gate().runWhenFree([&] {
            pagesWhenB2Opened = session().pages;
            scanned = station->SessionWork("B2", "http://localhost/b2");
        });
        station->FormClose();
        station->ImageHolderClick();
        station->Image1Click();
        station->Button1Click();
        station->GoAcquireClick();
        station->SpeedButton1Click(); // the arrows still move through the stored pages
        loop.runPending();
    };
    for (int sheet = 0; sheet < 10; ++sheet)
        queuePage(script(), 8, 8, {10, 20, 30}, false,
                  sheet == 1 ? std::function<void()>(arrivals) : nullptr);
    script().pending = 10;
    script().notifications = {MSG_XFERREADY};
    scan();
    loop.runPending(); // what waited for the scan

    EXPECT_EQ(view.questions, 0);
    EXPECT_FALSE(view.panelVisible);
    EXPECT_EQ(made, 1) << "no second scan started";
    ASSERT_EQ(pagesWhenB2Opened.size(), 11u) << "the /scan ran before the scan had ended";
    for (int n = 0; n < 11; ++n)
        EXPECT_EQ(pagesWhenB2Opened[std::size_t(n)], pagePath("A17", n));
    EXPECT_TRUE(scanned);
    // The close came after the /scan: it ended B2's session.
    EXPECT_TRUE(session().sessionId.empty());
    EXPECT_FALSE(fs::exists(folder("B2")));
    EXPECT_FALSE(view.shown);
    EXPECT_FALSE(station->Timer1().isActive()) << "the close cancelled the pending show";
}
