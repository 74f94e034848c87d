// A source's handling of window messages: what each notification does.
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"
#include "twain/core/source_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fakes::ScriptedDsm;
using fakes::TestManager;
using twain::TTwainSource;
namespace trip = fakes::trip;
using Journal = std::vector<std::string>;

namespace {

// Source 1 of two is open and enabled; the journal starts empty.
struct EventTest : ::testing::Test
{
    // The steps climb the states in turn: load the library, open the DSM, open the source, enable
    // it. The record and journal are emptied after that, so a test sees its own requests and none
    // of the setup's.
    void SetUp() override
    {
        dsm.script().sources = {fakes::sourceIdentity(10, "First"),
                                fakes::sourceIdentity(11, "Second")};
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        source = manager.SourceAt(1);
        ASSERT_NE(source, nullptr);
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        ASSERT_TRUE(source->IsEnabled());
        dsm.script().calls.clear();
        manager.journal.clear();
        manager.attach(dsm.script());
    }

    // Declared before the manager, whose initializer uses its folders. Members are destroyed in
    // reverse order, so the script is still there when the manager's teardown sends its last
    // requests.
    ScriptedDsm dsm;
    TestManager manager{dsm.folders()};
    TTwainSource* source = nullptr;
    // The fields hold different values, so a mixed-up copy would show. The handle is a made-up
    // pointer that is compared and not used.
    platform::WinMsg message{reinterpret_cast<void*>(0x77), 0x0200, 5, -6, 0, 30, 40};
};

} // namespace

TEST_F(EventTest, HandsTheMessageToTheSource)
{
    EXPECT_FALSE(source->ProcessEvent(&message)); // default answer: not the source's
    ASSERT_EQ(dsm.script().calls.size(), 1u);
    const fakes::Call call = dsm.script().calls[0];
    EXPECT_EQ(call.triplet, trip::ProcessEvent);
    ASSERT_TRUE(call.dest.has_value());
    EXPECT_EQ(+call.dest->Id, 11u);
    // The request starts from MSG_NULL, so a notification found there afterwards was written by
    // the DSM.
    EXPECT_EQ(+call.record<TW_EVENT>().TWMessage, MSG_NULL);
    EXPECT_EQ(+call.record<TW_EVENT>().pEvent, static_cast<void*>(&message));
    ASSERT_TRUE(call.message.has_value());
    EXPECT_EQ(call.message->hwnd, message.hwnd);
    EXPECT_EQ(call.message->message, message.message);
    EXPECT_EQ(call.message->wParam, message.wParam);
    EXPECT_EQ(call.message->lParam, message.lParam);
    EXPECT_EQ(call.message->x, 30);
    EXPECT_EQ(call.message->y, 40);
    EXPECT_EQ(manager.journal, (Journal{"PROCESSEVENT"}));
}

// The answer alone decides the result: TWRC_DSEVENT gives true even for the unknown 0x0999. A
// notification counts only with that answer, so MSG_CLOSEDSREQ beside TWRC_FAILURE closes nothing.
TEST_F(EventTest, NotificationsThatNeedNothing)
{
    struct Case
    {
        TW_UINT16 answer;
        TW_UINT16 notification;
        bool handled;
    };
    const Case cases[] = {
        {TWRC_NOTDSEVENT, MSG_NULL, false},    {TWRC_FAILURE, MSG_CLOSEDSREQ, false},
        {TWRC_DSEVENT, MSG_NULL, true},        {TWRC_DSEVENT, MSG_CLOSEDSOK, true},
        {TWRC_DSEVENT, MSG_DEVICEEVENT, true}, {TWRC_DSEVENT, 0x0999, true},
    };
    for (const Case& c : cases) {
        const TW_UINT16 notification = c.notification;
        dsm.script().queue(trip::ProcessEvent,
                           fakes::Step{c.answer, [notification](TW_MEMREF data) {
                                           static_cast<TW_EVENT*>(data)->TWMessage = notification;
                                       }});
        manager.journal.clear();
        EXPECT_EQ(source->ProcessEvent(&message), c.handled) << c.answer << "/" << c.notification;
        EXPECT_EQ(manager.journal, (Journal{"PROCESSEVENT"})) << c.answer << "/" << c.notification;
        EXPECT_TRUE(source->IsEnabled());
    }
}

TEST_F(EventTest, CloseRequestEndsTheAcquisitionAsCancelledAndResets)
{
    dsm.script().notifications = {MSG_CLOSEDSREQ};
    EXPECT_TRUE(source->ProcessEvent(&message));
    // `source` is gone now; only the manager is asked.
    EXPECT_EQ(
        manager.journal,
        (Journal{"PROCESSEVENT", "OnAcquireCancelled 1", "OnAcquireFinished 1 cancelled",
                 "DISABLEDS", "StopEventTimer", "OnSourceDisabled 1", "Finalize", "StopEventTimer",
                 "CLOSEDS", "CLOSEDSM", "StopEventTimer", "Initialize", "OPENDSM"}));
    // The reset reopens the DSM but does not list again. The list stays empty until something asks
    // for the sources.
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_FALSE(manager.IsListed());
    EXPECT_TRUE(manager.IsDSMOpen());
}

TEST_F(EventTest, TransferReadyRunsTheTransferLoopToItsReset)
{
    dsm.script().notifications = {MSG_XFERREADY};
    // Cancelling the first transfer ends the loop at once, so the test needs no image data.
    dsm.script().queue(trip::NativeXfer, TWRC_CANCEL);
    EXPECT_TRUE(source->ProcessEvent(&message));
    ASSERT_GE(manager.journal.size(), 2u);
    // Entry 0 is PROCESSEVENT itself, so the transfer request follows it directly, from within the
    // same ProcessEvent call. The last entry, OPENDSM, is the end of the reset, which has also
    // dropped the source.
    EXPECT_EQ(manager.journal[1], "IMAGENATIVEXFER");
    EXPECT_EQ(manager.journal.back(), "OPENDSM");
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_FALSE(manager.IsListed());
}
