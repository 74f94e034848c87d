// A TWAIN 2 DSM: the application declares itself one, takes the DSM's entry
// points when the DSM answers as one, frees what sources hand over with the
// DSM's memory functions, and takes notifications from the DSM's callback on
// any thread without letting a late one reach a later scan. Also the window
// host's turn between pages, and what a notification does while the transfer
// loop runs.
#include "tests/twain/acquisition_fixture.h"
#include "tests/twain/dib_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using fakes::DsmScript;
using fakes::ScriptedDsm;
using fakes::TestManager;
using platform::FolderKind;
using testing_support::buildDib;
namespace trip = fakes::trip;

// Runs a TWAIN manager against a scripted DSM: a test queues the answers the DSM will give, drives
// the manager or its source, then checks the recorded calls, images and journal. The script counts
// its own allocations, frees, locks and unlocks, which shows whose memory functions were used.
// Notifications arrive through a window message or the registered callback; those from the
// callback wait until DeliverSourceNotifications runs. The last two tests use another fixture and
// hook the turn given to the host between pages.
std::vector<std::uint8_t> page()
{
    return buildDib({.width = 2, .height = 1, .bits = 24, .rows = {{1, 2, 3, 4, 5, 6}}});
}

// A native page in memory the DSM's own function allocated, as a TWAIN 2
// source hands it over.
fakes::Step dsmPage(DsmScript& script)
{
    // The block is allocated when the transfer is asked for, not when the step is queued. The
    // lambda holds the script by reference, so the script must outlive the step. The handle goes
    // out through data, and whoever receives it must free it.
    return fakes::Step{TWRC_XFERDONE, [&script](TW_MEMREF data) {
                           const std::vector<std::uint8_t> dib = page();
                           TW_HANDLE block = script.allocate(dib.size());
                           std::memcpy(platform::globalLock(block), dib.data(), dib.size());
                           platform::globalUnlock(block);
                           *static_cast<TW_HANDLE*>(data) = block;
                       }};
}

// Compares whole entries, so "OnAcquireFinished 0" does not match "OnAcquireFinished 0 cancelled".
bool journalHas(const TestManager& manager, const std::string& entry)
{
    return std::find(manager.journal.begin(), manager.journal.end(), entry) !=
           manager.journal.end();
}

// The scripted DSM answering as a TWAIN 2 one, open, with one source.
class Twain2 : public ::testing::Test
{
protected:
    // The script is filled in before the open, because the entry points are asked for during it. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        script().twain2 = true;
        script().sources = {fakes::sourceIdentity(7, "Flatbed")};
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        ASSERT_TRUE(manager.IsDSMOpen());
    }

    // Opens and enables the first source without its user interface. Returns null when the enable
    // did not take, so callers assert on the result before using it.
    twain::TTwainSource* enable()
    {
        twain::TTwainSource* source = manager.SourceAt(0);
        source->ShowUI = false;
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        return source->IsEnabled() ? source : nullptr;
    }

    DsmScript& script() { return dsm.script(); }

    ScriptedDsm dsm;
    // Declared after dsm, whose folders it is built from, and so destroyed while the DSM still
    // exists.
    TestManager manager{dsm.folders()};
};

} // namespace

TEST_F(Twain2, ADSMThatAnswersAsOneGivesItsEntryPoints)
{
    const std::vector<fakes::Triplet> all = script().triplets();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<fakes::Triplet>(all.begin(), all.begin() + 2),
              (std::vector<fakes::Triplet>{trip::OpenDSM, trip::EntryPoint}));
    EXPECT_TRUE(manager.IsTWAIN2DSM());
    EXPECT_TRUE(manager.HasDSMMemoryFunctions());
    const fakes::Call asked = script().callsOf(trip::EntryPoint).front();
    const TW_UINT32 size = asked.record<TW_ENTRYPOINT>().Size;
    EXPECT_EQ(size, sizeof(TW_ENTRYPOINT));
    // No destination: the request goes to the DSM itself, not to a source.
    EXPECT_FALSE(asked.dest.has_value());

    // Closing forgets them; the next open asks again.
    manager.SetOpenDSM(false);
    EXPECT_FALSE(manager.IsTWAIN2DSM());
    EXPECT_FALSE(manager.HasDSMMemoryFunctions());
    manager.SetOpenDSM(true);
    EXPECT_EQ(script().callsOf(trip::EntryPoint).size(), 2u);
}

// Each case gets its own DSM and manager, so no call or queued answer carries over. The whole list
// of calls is compared, so an extra request fails a case just as a missing one does.
TEST(Twain2Answers, WhatTheDSMAnswersDecidesWhatIsAsked)
{
    struct Case
    {
        const char* what;
        bool twain2;
        bool entryPointFails;
        std::vector<fakes::Triplet> expected;
        bool memoryFunctions;
    };
    const Case cases[] = {
        {"a TWAIN 1 DSM (no DF_DSM2): nothing more", false, false, {trip::OpenDSM}, false},
        {"entry points refused: the system's memory functions",
         true,
         true,
         {trip::OpenDSM, trip::EntryPoint},
         false},
        {"a TWAIN 2 DSM", true, false, {trip::OpenDSM, trip::EntryPoint}, true},
    };
    for (const Case& c : cases) {
        ScriptedDsm dsm;
        dsm.script().twain2 = c.twain2;
        if (c.entryPointFails)
            dsm.script().queue(trip::EntryPoint, TWRC_FAILURE);
        TestManager manager(dsm.folders());
        ASSERT_TRUE(manager.LoadDSM()) << c.what;
        manager.SetOpenDSM(true);
        EXPECT_EQ(dsm.script().triplets(), c.expected) << c.what;
        EXPECT_EQ(manager.HasDSMMemoryFunctions(), c.memoryFunctions) << c.what;
    }
}

TEST_F(Twain2, WhatASourceHandsOverIsFreedWithTheDSMsFunctions)
{
    script().queue(trip::NativeXfer, dsmPage(script()));
    script().queue(trip::CapGet, testing_support::enumerationOf(TWUN_INCHES));
    // The container above comes from the test's own allocation: count only
    // what the DSM made from here on.
    twain::TTwainSource* source = enable();
    ASSERT_NE(source, nullptr);
    script().allocations = script().frees = script().locks = script().unlocks = 0;

    twain::TValueSet supported;
    int value = -1;
    EXPECT_EQ(source->ReadUnits(twain::rcGet, supported, value), twain::crSuccess);
    // One free without a counted allocation: the test made the container, yet the DSM's function
    // released it.
    EXPECT_EQ(script().frees, 1) << "the capability container";
    EXPECT_EQ(script().locks, script().unlocks);

    script().notifications = {MSG_XFERREADY};
    platform::WinMsg message{};
    EXPECT_TRUE(source->ProcessEvent(&message));
    ASSERT_EQ(manager.images.size(), 1u);
    EXPECT_EQ(manager.images.front().width, 2);
    EXPECT_EQ(script().allocations, 1) << "the page";
    // A running total: one for the container, one for the page.
    EXPECT_EQ(script().frees, 2);
    EXPECT_EQ(script().locks, script().unlocks);
}

TEST_F(Twain2, EveryOpenedSourceRegistersTheCallback)
{
    script().calls.clear();
    ASSERT_NE(enable(), nullptr);
    const std::vector<fakes::Call> registered = script().callsOf(trip::RegisterCallback);
    ASSERT_EQ(registered.size(), 1u);
    ASSERT_TRUE(registered.front().dest.has_value());
    EXPECT_EQ(+registered.front().dest->Id, 7u);
    const TW_MEMREF proc = registered.front().record<TW_CALLBACK>().CallBackProc;
    EXPECT_NE(proc, nullptr);
    // Right after the open, before the enable.
    const std::vector<fakes::Triplet> all = script().triplets();
    const auto open = std::find(all.begin(), all.end(), trip::OpenDS);
    // Also covers a missing OpenDS: find then returns end(), the distance is 0 and the test stops
    // before open + 3 is formed.
    ASSERT_GE(std::distance(open, all.end()), 3);
    EXPECT_EQ(std::vector<fakes::Triplet>(open, open + 3),
              (std::vector<fakes::Triplet>{trip::OpenDS, trip::RegisterCallback, trip::EnableDS}));
}

TEST_F(Twain2, ACallbackFromAnotherThreadRunsTheTransferOnTheApplicationsTurn)
{
    script().pending = 1;
    script().queue(trip::NativeXfer, dsmPage(script()));
    ASSERT_NE(enable(), nullptr);
    TW_UINT16 answered = TWRC_FAILURE;
    std::thread sourceThread([&] { answered = script().invokeCallback(7, MSG_XFERREADY); });
    // Joining first makes the thread's write to answered visible here and the read below free of a
    // data race.
    sourceThread.join();
    EXPECT_EQ(answered, TWRC_SUCCESS);
    // Nothing runs inside the callback: the source's thread is not ours.
    EXPECT_TRUE(script().callsOf(trip::NativeXfer).empty());

    // Runs on the test's own thread, which plays the application's. The waiting notification
    // carries the acquisition to its end here: transfer, finish, source closed.
    manager.DeliverSourceNotifications();
    EXPECT_EQ(manager.images.size(), 1u);
    EXPECT_TRUE(journalHas(manager, "OnAcquireFinished 0"));
    EXPECT_EQ(manager.OpenSourceCount(), 0);
}

TEST_F(Twain2, ALateNotificationNeverReachesALaterScan)
{
    twain::TTwainSource* source = enable();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(script().invokeCallback(7, MSG_XFERREADY), TWRC_SUCCESS);
    // The scan ends before the notification is delivered; the next one starts.
    source->SetEnableDS(false);
    // The same source object is enabled again, so the object alone cannot tell the old
    // notification from a new one.
    source->SetEnableDS(true);
    ASSERT_TRUE(source->IsEnabled());
    manager.DeliverSourceNotifications();
    EXPECT_TRUE(script().callsOf(trip::NativeXfer).empty());
    EXPECT_TRUE(source->IsEnabled());

    // One for this enable goes through.
    ASSERT_EQ(script().invokeCallback(7, MSG_CLOSEDSREQ), TWRC_SUCCESS);
    manager.DeliverSourceNotifications();
    EXPECT_TRUE(journalHas(manager, "OnAcquireFinished 0 cancelled"));
}

TEST_F(Twain2, NoCallbackReachesAManagerWhoseDSMIsClosed)
{
    ASSERT_NE(enable(), nullptr);
    manager.SetOpenDSM(false);
    // The callback is refused at once, not accepted and dropped later. Reopening and delivering
    // then shows that nothing of it was kept.
    EXPECT_EQ(script().invokeCallback(7, MSG_XFERREADY), TWRC_FAILURE);
    manager.SetOpenDSM(true);
    manager.DeliverSourceNotifications();
    EXPECT_TRUE(script().callsOf(trip::NativeXfer).empty());
}

// --- between pages ---

namespace {

class BetweenPages : public testing_support::Acquisition
{
protected:
    // Sets the pending count and queues one answer per page from the same number, so the two
    // agree. Call it before transfer().
    void queuePages(int count)
    {
        script().pending = TW_UINT16(count);
        for (int i = 0; i < count; ++i)
            script().queue(trip::NativeXfer, testing_support::nativeImage(page()));
    }
};

} // namespace

TEST_F(BetweenPages, TheWindowHostGetsATurnBetweenPagesOnly)
{
    queuePages(3);
    std::vector<std::size_t> imagesAtTurn;
    manager.onKeepResponsive = [&] { imagesAtTurn.push_back(manager.images.size()); };
    transfer();
    EXPECT_EQ(manager.images.size(), 3u);
    // Three pages give two turns: one with 1 image in, one with 2. There is none before the first
    // page or after the last.
    EXPECT_EQ(imagesAtTurn, (std::vector<std::size_t>{1, 2}));
}

TEST_F(BetweenPages, ANotificationDuringTheLoopStartsNoSecondOne)
{
    struct Case
    {
        const char* what;
        TW_UINT16 notification;
        std::size_t images;
        bool reset; // the pending pages were dropped
    };
    const Case cases[] = {
        {"transfer ready again: ignored", MSG_XFERREADY, 3, false},
        {"close request: the pages still pending are dropped", MSG_CLOSEDSREQ, 1, true},
        {"device event: nothing", MSG_DEVICEEVENT, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One manager serves all the cases, so what the previous one recorded is emptied to keep
        // the counts below per case.
        manager.images.clear();
        manager.journal.clear();
        script().calls.clear();
        source = manager.SourceAt(0);
        ASSERT_NE(source, nullptr);
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        queuePages(3);
        twain::TTwainSource* running = source;
        // Three pages allow two turns. A close request at the first one stops the loop with 1
        // image and one reset; the other notifications change nothing at either turn, and all 3
        // images arrive.
        manager.onKeepResponsive = [&] {
            // The window's message reaches the source, which answers.
            EXPECT_TRUE(running->IsTransferring());
            running->HandleNotification(c.notification);
        };
        transfer();
        // The hook captures this iteration's locals by reference, so it must not outlive them.
        manager.onKeepResponsive = nullptr;
        EXPECT_EQ(manager.images.size(), c.images);
        EXPECT_EQ(script().callsOf(trip::ResetXfers).size(), c.reset ? 1u : 0u);
        // Exactly one finish per case: a second loop started inside the first could report its
        // own.
        EXPECT_EQ(std::count(manager.journal.begin(), manager.journal.end(),
                             c.reset ? "OnAcquireFinished 0 cancelled" : "OnAcquireFinished 0"),
                  1);
        // The close case uses one of its three queued pages; the other two would be left for the
        // next case.
        script().queued.clear();
    }
}
