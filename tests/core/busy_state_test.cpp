// The busy state's table and transitions, without a display.
#include "app/core/station/busy_state.h"
#include "tests/core/manual_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using app::Busy;
using app::Entry;
using app::Verdict;

constexpr Verdict R = Verdict::Run, W = Verdict::Wait, I = Verdict::Ignore;

struct Row
{
    const char* way;
    Entry entry;
    Verdict idle, acquiring, rotating, confirming, uploading;
};

// What the clerk and the web page may do while the session is busy.
const Row kRows[] = {
    {"/scan", Entry::ScanRequest, R, W, W, W, W},
    {"close request", Entry::CloseRequest, R, W, W, W, W},
    {"Escanear", Entry::ScanClick, R, I, I, I, I},
    {"Guardar", Entry::SaveClick, R, I, I, I, I},
    {"arrows", Entry::PageArrow, R, R, I, I, I},
    {"turn", Entry::PreviewClick, R, I, I, I, I},
    {"delete", Entry::TrashClick, R, I, I, I, I},
    {"TWAIN event", Entry::TwainEvent, I, R, I, I, I},
    {"show timer", Entry::ShowTimer, R, R, R, R, R},
    {"tray double-click", Entry::TrayDoubleClick, R, R, R, R, R},
    {"Cancelar", Entry::CancelClick, I, I, I, I, R},
};

TEST(BusyTable, RequestsWaitClicksAreIgnoredAndOnlyAScanTakesTwainEvents)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.way);
        EXPECT_EQ(app::decide(Busy::Idle, row.entry), row.idle);
        EXPECT_EQ(app::decide(Busy::Acquiring, row.entry), row.acquiring);
        EXPECT_EQ(app::decide(Busy::Rotating, row.entry), row.rotating);
        EXPECT_EQ(app::decide(Busy::Confirming, row.entry), row.confirming);
        EXPECT_EQ(app::decide(Busy::Uploading, row.entry), row.uploading);
    }
}

TEST(BusyTable, NothingWaitsOutsideABusyStateAndNoClickEverWaits)
{
    const Entry clicks[] = {Entry::ScanClick,    Entry::SaveClick,  Entry::PageArrow,
                            Entry::PreviewClick, Entry::TrashClick, Entry::TrayDoubleClick,
                            Entry::CancelClick};
    for (Busy busy :
         {Busy::Idle, Busy::Acquiring, Busy::Rotating, Busy::Confirming, Busy::Uploading}) {
        SCOPED_TRACE(app::nameOf(busy));
        for (Entry click : clicks)
            EXPECT_NE(app::decide(busy, click), Verdict::Wait);
        if (busy != Busy::Idle)
            continue;
        for (const Row& row : kRows)
            EXPECT_NE(app::decide(busy, row.entry), Verdict::Wait) << row.way;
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
