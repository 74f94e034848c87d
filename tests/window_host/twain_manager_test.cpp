#include "twain/window_host/twain_manager.h"

#include "platform/system/global_memory.h"
#include "tests/fakes/locked_block.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/twain/dib_fixture.h"
#include "tests/window_host/dialog_driver.h"

#include <QApplication>
#include <QCursor>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VELTOR_CAN_SEE_FREED 1
#endif

using fakes::Call;
using fakes::Triplet;
using twain::ApplicationWindow;
using twain::DisplayBitmap;
using twain::TTwainManager;
using twain::TTwainSource;
namespace trip = fakes::trip;

namespace {

// Exposes the window handle so a test can take it away.
class Manager : public TTwainManager
{
public:
    using TCustomTwainManager::SetWindowHandle;
};

ApplicationWindow& appWindow()
{
    return ApplicationWindow::of(*QCoreApplication::instance());
}

// Whether `p` points into freed memory (only where ASan can tell).
bool isFreed([[maybe_unused]] const void* p)
{
#ifdef VELTOR_CAN_SEE_FREED
    return __asan_address_is_poisoned(p) != 0;
#else
    return false;
#endif
}

// A bottom-up 24-bit DIB of one colour in a global memory block.
TW_HANDLE makeDib(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return fakes::globalCopy(testing_support::bottomUpDib24(width, height, [=](int, int) {
        return std::array<std::uint8_t, 3>{b, g, r};
    }));
}

DisplayBitmap* makeBitmap(int width, int height, std::uint32_t pixel)
{
    auto* bitmap = new DisplayBitmap;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.assign(std::size_t(width) * height, pixel);
    return bitmap;
}

class TwainManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        script().sources = {fakes::sourceIdentity(11, "Flatbed"),
                            fakes::sourceIdentity(12, "Feeder"),
                            fakes::sourceIdentity(13, "Camera")};
        manager = std::make_unique<Manager>();
        manager->SetFolderProvider(dsm.folders());
        ASSERT_TRUE(manager->LoadDSM());
        manager->SetOpenDSM(true);
        ASSERT_TRUE(manager->IsDSMOpen());
    }

    fakes::DsmScript& script() { return dsm.script(); }

    // Opens (and enables) source `index`; answers it.
    TTwainSource* openSource(int index, bool enable)
    {
        TTwainSource* source = manager->SourceAt(index);
        EXPECT_NE(source, nullptr);
        if (!source)
            return nullptr;
        source->ShowUI = false;
        source->SetOpenDS(true);
        if (enable)
            source->SetEnableDS(true);
        return source;
    }

    // Ids of the sources offered a message since the record was cleared.
    std::vector<TW_UINT32> offeredTo()
    {
        std::vector<TW_UINT32> ids;
        for (const Call& call : script().callsOf(trip::ProcessEvent))
            ids.push_back(call.dest ? call.dest->Id : 0);
        return ids;
    }

    fakes::ScriptedDsm dsm; // outlives the manager
    std::unique_ptr<Manager> manager;
};

// Records what the application's own handling of the window saw.
struct AppSees
{
    AppSees()
    {
        connection = QObject::connect(
            &appWindow(), &ApplicationWindow::messageReceived,
            [this](std::uint32_t m, std::uintptr_t, std::intptr_t) { messages.push_back(m); });
    }
    ~AppSees() { QObject::disconnect(connection); }
    std::vector<std::uint32_t> messages;
    QMetaObject::Connection connection;
};

} // namespace

TEST_F(TwainManagerTest, TakesTheApplicationWindowAndAStoppedTimer)
{
    EXPECT_EQ(manager->WindowHandle(), appWindow().handle());
    const std::vector<Call> opens = script().callsOf(trip::OpenDSM);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].record<void*>(), appWindow().handle()) << "DSM parent";

    ASSERT_NE(manager->EventTimer(), nullptr);
    EXPECT_EQ(manager->EventTimer()->interval(), 100);
    EXPECT_FALSE(manager->EventTimer()->isActive());
    EXPECT_FALSE(manager->EventTimer()->isSingleShot());
}

TEST_F(TwainManagerTest, NoMessageIsOfferedWhileNoSourceIsOpen)
{
    script().calls.clear();
    AppSees app;
    appWindow().sendMessage(0x0201, 1, 2);
    EXPECT_TRUE(script().calls.empty()) << "listed or offered with no open source";
    EXPECT_FALSE(manager->IsListed());
    EXPECT_EQ(app.messages, std::vector<std::uint32_t>{0x0201});
}

TEST_F(TwainManagerTest, OffersEachMessageOnlyToOpenAndEnabledSources)
{
    openSource(0, false);
    openSource(1, true);
    openSource(2, true);
    script().calls.clear();
    QCursor::setPos(123, 45);
    AppSees app;

    appWindow().sendMessage(0x0200, 7, -9);

    EXPECT_EQ(offeredTo(), (std::vector<TW_UINT32>{12, 13}));
    const std::vector<Call> offers = script().callsOf(trip::ProcessEvent);
    ASSERT_EQ(offers.size(), 2u);
    ASSERT_TRUE(offers[0].message.has_value());
    const platform::WinMsg& m = *offers[0].message;
    EXPECT_EQ(m.hwnd, manager->WindowHandle());
    EXPECT_EQ(m.message, 0x0200u);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, -9);
    EXPECT_EQ(m.time, 0u);
    EXPECT_EQ(m.x, 123);
    EXPECT_EQ(m.y, 45);
    EXPECT_EQ(app.messages, std::vector<std::uint32_t>{0x0200}) << "nobody took it";
}

TEST_F(TwainManagerTest, TheFirstSourceThatTakesAMessageEndsTheOffer)
{
    openSource(0, true);
    openSource(1, true);
    openSource(2, true);
    script().calls.clear();
    // The second source takes every message (a notification with nothing to do).
    script().intercept = [](const Call& call, TW_IDENTITY* dest,
                            TW_MEMREF data) -> std::optional<TW_UINT16> {
        if (call.triplet != trip::ProcessEvent || !dest || dest->Id != 12)
            return std::nullopt;
        static_cast<TW_EVENT*>(data)->TWMessage = MSG_NULL;
        return TWRC_DSEVENT;
    };
    AppSees app;

    EXPECT_EQ(appWindow().sendMessage(0x0113, 1, 1), 0);

    EXPECT_EQ(offeredTo(), (std::vector<TW_UINT32>{11, 12}));
    EXPECT_TRUE(app.messages.empty()) << "the application saw a message a source took";
}

TEST_F(TwainManagerTest, TheTimerPumpsMessagesWhileASourceIsEnabled)
{
    TTwainSource* source = openSource(0, false);
    EXPECT_FALSE(manager->EventTimer()->isActive());
    source->SetEnableDS(true);
    EXPECT_TRUE(manager->EventTimer()->isActive());
    script().calls.clear();

    // A tick sends WM_USER synchronously: the offer has happened when it returns.
    manager->EventTimerTick();
    ASSERT_EQ(offeredTo().size(), 1u);

    // With no other message, the timer keeps offering WM_USER.
    EXPECT_TRUE(QTest::qWaitFor([&] { return offeredTo().size() >= 4; }, 5000));
    for (const Call& call : script().callsOf(trip::ProcessEvent)) {
        ASSERT_TRUE(call.message.has_value());
        EXPECT_EQ(call.message->message, platform::WM_USER);
        EXPECT_EQ(call.message->wParam, 0u);
        EXPECT_EQ(call.message->lParam, 0);
    }

    source->SetEnableDS(false);
    EXPECT_FALSE(manager->EventTimer()->isActive());
}

TEST_F(TwainManagerTest, AnEnabledSourceIsOfferedAMessageWithoutWaitingForTheInterval)
{
    // With an interval no test waits for, only the first offer at once can come.
    manager->EventTimer()->setInterval(24 * 60 * 60 * 1000);
    TTwainSource* source = openSource(0, false);
    script().calls.clear();
    source->SetEnableDS(true);
    EXPECT_TRUE(offeredTo().empty()) << "offered inside the enable";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offeredTo().empty(); }, 5000));
    EXPECT_EQ(offeredTo(), std::vector<TW_UINT32>{11});

    // Disabled before the loop turns: nothing is offered any more.
    source->SetEnableDS(false);
    source->SetEnableDS(true);
    source->SetEnableDS(false);
    script().calls.clear();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(offeredTo().empty());
}

TEST_F(TwainManagerTest, ATickWithoutWindowHandleSendsNothing)
{
    openSource(0, true);
    script().calls.clear();
    AppSees app;
    manager->SetWindowHandle(nullptr);
    manager->EventTimerTick();
    EXPECT_TRUE(script().calls.empty());
    EXPECT_TRUE(app.messages.empty());
}

TEST_F(TwainManagerTest, TheSourceWindowParentIsTheActiveWindow)
{
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(manager->SourceUIParent(), static_cast<void*>(&window));

    openSource(0, true);
    const std::vector<Call> enables = script().callsOf(trip::EnableDS);
    ASSERT_EQ(enables.size(), 1u);
    void* const parent = enables[0].record<TW_USERINTERFACE>().hParent; // packed record
    EXPECT_EQ(parent, static_cast<void*>(&window));
}

TEST_F(TwainManagerTest, AcquiresThreePagesThroughTheTimerAndTheHook)
{
    const std::uint8_t colours[3][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    for (const auto& c : colours)
        script().queue(trip::NativeXfer, fakes::Step{TWRC_XFERDONE, [c](TW_MEMREF data) {
                                                         *static_cast<TW_HANDLE*>(data) =
                                                             makeDib(5, 3, c[0], c[1], c[2]);
                                                     }});
    script().pending = 3;

    std::vector<QImage> pages;
    std::vector<int> finished;
    manager->OnImageAcquired = [&](twain::TCustomTwainManager* sender, int index,
                                   const QImage& image, bool&) {
        EXPECT_EQ(sender, manager.get());
        EXPECT_EQ(index, 0);
        pages.push_back(image.copy());
    };
    manager->OnAcquireFinished = [&](twain::TCustomTwainManager*, int index, bool cancelled) {
        EXPECT_FALSE(cancelled);
        finished.push_back(index);
    };

    manager->SetChosenIndex(0);
    TTwainSource* source = manager->ChosenSource();
    ASSERT_NE(source, nullptr);
    source->SetOpenDS(true);
    source->ShowUI = false;
    source->SetEnableDS(true);
    source = nullptr; // gone after the acquisition's reset
    // The source answers the second offer with "images ready".
    script().notifications = {MSG_NULL, MSG_XFERREADY};
    script().calls.clear();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.empty(); }, 5000));

    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].size(), QSize(5, 3));
        EXPECT_EQ(pages[i].pixel(0, 0), qRgb(colours[i][0], colours[i][1], colours[i][2]));
        EXPECT_EQ(pages[i].pixel(4, 2), qRgb(colours[i][0], colours[i][1], colours[i][2]));
    }
    EXPECT_EQ(finished, std::vector<int>{0});

    const std::vector<Triplet> expected = {trip::ProcessEvent, trip::ProcessEvent, trip::NativeXfer,
                                           trip::EndXfer,      trip::NativeXfer,   trip::EndXfer,
                                           trip::NativeXfer,   trip::EndXfer,      trip::DisableDS,
                                           trip::CloseDS,      trip::CloseDSM,     trip::OpenDSM};
    EXPECT_EQ(script().triplets(), expected);

    // Reset: open again, nothing listed or open, timer stopped, hook back in place.
    EXPECT_TRUE(manager->IsDSMOpen());
    EXPECT_FALSE(manager->IsListed());
    EXPECT_EQ(manager->OpenSourceCount(), 0);
    EXPECT_FALSE(manager->EventTimer()->isActive());
    EXPECT_EQ(manager->ChosenIndex(), 0);
    script().calls.clear();
    openSource(0, true);
    appWindow().sendMessage(0x0200);
    EXPECT_EQ(offeredTo().size(), 1u) << "the hook did not survive the reset";
}

TEST_F(TwainManagerTest, AClosedSourceWindowEndsTheAcquisitionThroughTheTimer)
{
    std::vector<std::string> events;
    manager->OnAcquireCancelled = [&](twain::TCustomTwainManager*, int index) {
        events.push_back("cancelled " + std::to_string(index));
    };
    manager->OnAcquireFinished = [&](twain::TCustomTwainManager*, int index, bool cancelled) {
        events.push_back("finished " + std::to_string(index) + (cancelled ? " true" : " false"));
    };
    openSource(1, true);
    script().notifications = {MSG_CLOSEDSREQ};
    script().calls.clear();

    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (std::vector<std::string>{"cancelled 1", "finished 1 true"}));
    EXPECT_EQ(script().triplets(),
              (std::vector<Triplet>{trip::ProcessEvent, trip::DisableDS, trip::CloseDS,
                                    trip::CloseDSM, trip::OpenDSM}));
    EXPECT_FALSE(manager->EventTimer()->isActive());
    EXPECT_EQ(manager->OpenSourceCount(), 0);
}

TEST_F(TwainManagerTest, DestroyingTheManagerWithASourceEnabledUnhooksTheWindow)
{
    openSource(0, true);
    ASSERT_TRUE(manager->EventTimer()->isActive());
    script().calls.clear();
    manager.reset();
    EXPECT_EQ(script().triplets(),
              (std::vector<Triplet>{trip::DisableDS, trip::CloseDS, trip::CloseDSM}));

    AppSees app;
    appWindow().sendMessage(0x0200);
    EXPECT_EQ(app.messages, std::vector<std::uint32_t>{0x0200});
}

TEST_F(TwainManagerTest, ChooserListsProductNamesAndAnswersThePick)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> products;
        int chosenIndex;
        int pickRow; // -1: close the dialog with the close box
        int preselected;
        int answer;
    };
    const Case cases[] = {
        {"preselects ChosenIndex 2, picks the second", {"A", "B", "C"}, 2, 1, 2, 1},
        {"ChosenIndex 7 preselects the first", {"A", "B", "C"}, 7, 0, 0, 0},
        {"equal names are told apart by position", {"Same", "Same", "Other"}, -1, 1, 0, 1},
        {"the close box answers -1", {"A", "B", "C"}, 1, -1, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TW_IDENTITY> sources;
        for (std::size_t i = 0; i < c.products.size(); ++i)
            sources.push_back(fakes::sourceIdentity(TW_UINT32(100 + i), c.products[i]));
        script().sources = sources;
        manager->ClearSources();
        manager->SetChosenIndex(c.chosenIndex);

        std::vector<QString> shown;
        int preselected = -2;
        testdialog::DialogDriver driver([&](twain::TFormSelectSource& form) {
            for (int i = 0; i < form.list()->count(); ++i)
                shown.push_back(form.list()->item(i)->text());
            preselected = form.selectedIndex();
            if (c.pickRow < 0) {
                form.close();
                return;
            }
            QListWidget* list = form.list();
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                               list->visualItemRect(list->item(c.pickRow)).center());
        });

        EXPECT_EQ(manager->ChooseSource(), c.answer);
        EXPECT_EQ(manager->ChosenIndex(), c.answer);
        EXPECT_TRUE(driver.seen());
        ASSERT_EQ(shown.size(), c.products.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], QString::fromStdString(c.products[i]));
        EXPECT_EQ(preselected, c.preselected);
    }
}

TEST_F(TwainManagerTest, ChooserWithoutSourcesShowsNothing)
{
    script().sources.clear();
    manager->ClearSources();
    manager->SetChosenIndex(2);
    testdialog::DialogDriver driver([](twain::TFormSelectSource& form) { form.reject(); });
    EXPECT_EQ(manager->ChooseSource(), -1);
    EXPECT_EQ(manager->ChosenIndex(), -1);
    QApplication::processEvents();
    EXPECT_FALSE(driver.seen());
}

// --- image events (no DSM involved) ---

TEST(TwainManagerImages, HandlerSeesThePageAndTheLoopFlags)
{
    Manager manager;
    DisplayBitmap* bitmap = makeBitmap(3, 2, 0xff102030);
    bitmap->pixels[5] = 0xffa0b0c0; // bottom right
    int calls = 0;
    manager.OnImageAcquired = [&](twain::TCustomTwainManager* sender, int index,
                                  const QImage& image, bool& cancel) {
        ++calls;
        EXPECT_EQ(sender, &manager);
        EXPECT_EQ(index, 4);
        EXPECT_EQ(image.size(), QSize(3, 2));
        EXPECT_EQ(image.pixel(0, 0), qRgb(0x10, 0x20, 0x30));
        EXPECT_EQ(image.pixel(2, 1), qRgb(0xa0, 0xb0, 0xc0));
        cancel = true;
    };
    bool cancel = false;
    manager.DoImageAcquired(&manager, 4, bitmap, cancel);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cancel);
}

TEST(TwainManagerImages, TheBitmapIsFreedRightAfterTheHandlerOrAtOnceWithout)
{
#ifndef VELTOR_CAN_SEE_FREED
    GTEST_SKIP() << "needs AddressSanitizer to see freed memory";
#endif
    enum class Handler { None, Returns, Throws };
    const Handler cases[] = {Handler::None, Handler::Returns, Handler::Throws};
    for (Handler h : cases) {
        SCOPED_TRACE(static_cast<int>(h));
        Manager manager;
        DisplayBitmap* bitmap = makeBitmap(4, 4, 0xff000000);
        const void* pixels = bitmap->pixels.data();
        bool validInside = false;
        if (h != Handler::None)
            manager.OnImageAcquired = [&](twain::TCustomTwainManager*, int, const QImage& image,
                                          bool&) {
                validInside = !isFreed(bitmap) && !isFreed(image.constBits());
                if (h == Handler::Throws)
                    throw std::runtime_error("disk full");
            };
        bool cancel = false;
        if (h == Handler::Throws) {
            try {
                manager.DoImageAcquired(&manager, 0, bitmap, cancel);
                ADD_FAILURE() << "the handler's exception was swallowed";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk full");
            }
        } else {
            manager.DoImageAcquired(&manager, 0, bitmap, cancel);
        }
        EXPECT_EQ(validInside, h != Handler::None);
        EXPECT_TRUE(isFreed(bitmap));
        EXPECT_TRUE(isFreed(pixels));
    }
}

TEST(TwainManagerImages, AShallowCopyKeptByTheHandlerStaysReadable)
{
    Manager manager;
    DisplayBitmap* bitmap = makeBitmap(2, 2, 0xff336699);
    QImage kept;
    manager.OnImageAcquired = [&](twain::TCustomTwainManager*, int, const QImage& image, bool&) {
        kept = image; // shares the pixels
    };
    bool cancel = false;
    manager.DoImageAcquired(&manager, 0, bitmap, cancel);
    ASSERT_EQ(kept.size(), QSize(2, 2));
    EXPECT_EQ(kept.pixel(1, 1), qRgb(0x33, 0x66, 0x99));
    kept = QImage();
#ifdef VELTOR_CAN_SEE_FREED
    EXPECT_TRUE(isFreed(bitmap)) << "freed with the last copy";
#endif
}

TEST(TwainManagerImages, ABitmapShortOfPixelsArrivesAsANullImage)
{
    const DisplayBitmap shapes[] = {{3, 3, std::vector<std::uint32_t>(8)}, {0, 5, {}}, {4, -1, {}}};
    for (const DisplayBitmap& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height);
        Manager manager;
        bool wasNull = false;
        manager.OnImageAcquired = [&](twain::TCustomTwainManager*, int, const QImage& image,
                                      bool&) { wasNull = image.isNull(); };
        bool cancel = false;
        manager.DoImageAcquired(&manager, 0, new DisplayBitmap(shape), cancel);
        EXPECT_TRUE(wasNull);
    }
}

TEST(TwainManagerImages, ProgressNamesTheManagerAsSender)
{
    Manager manager;
    int calls = 0;
    manager.DoTransferProgress(nullptr, 1, nullptr, 1, 9); // no handler: nothing
    int bitmapMarker = 0;
    manager.OnTransferProgress = [&](twain::TCustomTwainManager* sender, int index,
                                     TW_HANDLE bitmap, int rowsDone, int lastRow) {
        ++calls;
        EXPECT_EQ(sender, &manager);
        EXPECT_EQ(index, 2);
        EXPECT_EQ(bitmap, &bitmapMarker);
        EXPECT_EQ(rowsDone, 5);
        EXPECT_EQ(lastRow, 9);
    };
    twain::TTwainSource source(&manager);
    manager.DoTransferProgress(&source, 2, &bitmapMarker, 5, 9);
    EXPECT_EQ(calls, 1);
}
