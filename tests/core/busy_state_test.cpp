// The busy state's table and transitions, without a display.
#include "app/core/station/busy_state.h"
#include "tests/core/manual_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using app::Busy;
using app::Entry;
using app::Verdict;

// Every way in; what each does in each state is shown through the station by
// busy_entries_test.cpp and the flows' own tests.
constexpr Entry kEntries[] = {Entry::ScanRequest,     Entry::CloseRequest, Entry::ScanClick,
                              Entry::SaveClick,       Entry::PageArrow,    Entry::PreviewClick,
                              Entry::TrashClick,      Entry::TwainEvent,   Entry::ShowTimer,
                              Entry::TrayDoubleClick, Entry::CancelClick};
constexpr Busy kStates[] = {Busy::Idle, Busy::Acquiring, Busy::Rotating, Busy::Confirming,
                            Busy::Uploading};

TEST(BusyTable, NothingWaitsOutsideABusyStateAndNoClickEverWaits)
{
    const Entry clicks[] = {Entry::ScanClick,    Entry::SaveClick,  Entry::PageArrow,
                            Entry::PreviewClick, Entry::TrashClick, Entry::TrayDoubleClick,
                            Entry::CancelClick};
    for (Busy busy : kStates) {
        SCOPED_TRACE(app::nameOf(busy));
        for (Entry click : clicks)
            EXPECT_NE(app::decide(busy, click), Verdict::Wait);
        if (busy != Busy::Idle)
            continue;
        for (Entry entry : kEntries)
            EXPECT_NE(app::decide(busy, entry), Verdict::Wait) << int(entry);
    }
}

// Only a scan takes the source's events; the window's show and the tray are
// never held back; a busy session takes no second busy click.
TEST(BusyTable, OnlyAScanTakesTwainEventsAndTheWindowAlwaysComesBack)
{
    for (Busy busy : kStates) {
        SCOPED_TRACE(app::nameOf(busy));
        EXPECT_EQ(app::decide(busy, Entry::TwainEvent) == Verdict::Run, busy == Busy::Acquiring);
        EXPECT_EQ(app::decide(busy, Entry::ShowTimer), Verdict::Run);
        EXPECT_EQ(app::decide(busy, Entry::TrayDoubleClick), Verdict::Run);
        if (busy == Busy::Idle)
            continue;
        for (Entry click :
             {Entry::ScanClick, Entry::SaveClick, Entry::PreviewClick, Entry::TrashClick})
            EXPECT_EQ(app::decide(busy, click), Verdict::Ignore) << int(click);
    }
}

TEST(BusyState, EveryBusyStateHoldsTheGateUntilItIsLeft)
{
    core_test::ManualLoop loop;
    app::HandlerGate gate(loop);
    app::BusyState state(gate);
    for (Busy busy : {Busy::Acquiring, Busy::Rotating, Busy::Confirming, Busy::Uploading}) {
        SCOPED_TRACE(app::nameOf(busy));
        bool ran = false;
        state.enter(busy);
        EXPECT_EQ(state.current(), busy);
        gate.runWhenFree([&] { ran = true; });
        loop.runPending();
        EXPECT_FALSE(ran) << "a request ran while the session was busy";
        state.leave();
        EXPECT_EQ(state.current(), Busy::Idle);
        EXPECT_FALSE(ran) << "a request ran inside the handler that ended the busy state";
        loop.runPending();
        EXPECT_TRUE(ran);
    }
}

TEST(BusyState, OnlyIdleMayBecomeBusyAndOnlyBusyMayBecomeIdle)
{
    core_test::ManualLoop loop;
    app::HandlerGate gate(loop);
    app::BusyState state(gate);
    EXPECT_THROW(state.leave(), std::logic_error);
    EXPECT_THROW(state.enter(Busy::Idle), std::logic_error);
    state.enter(Busy::Uploading);
    EXPECT_THROW(state.enter(Busy::Rotating), std::logic_error);
    EXPECT_EQ(state.current(), Busy::Uploading);
    {
        // A guard leaves only the state it was made for.
        const app::BusyState::Guard other(state, Busy::Rotating);
    }
    EXPECT_EQ(state.current(), Busy::Uploading);
    {
        const app::BusyState::Guard mine(state, Busy::Uploading);
    }
    EXPECT_EQ(state.current(), Busy::Idle);
    EXPECT_FALSE(gate.busy());
}

} // namespace
