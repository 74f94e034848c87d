// The handler gate on the manual loop: work runs at once when the gate is
// free, waits in order while it is held, survives a job that throws, and never
// runs once it was dropped or the gate is gone.
#include "app/core/loop/handler_gate.h"
#include "tests/core/manual_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using core_test::ManualLoop;

struct HandlerGateTest : ::testing::Test
{
    ManualLoop loop;
    std::vector<std::string> ran;
    std::function<void()> job(std::string name)
    {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(HandlerGateTest, FreeGateRunsWorkAtOnce)
{
    app::HandlerGate gate(loop);
    gate.runWhenFree(job("a"));
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    EXPECT_EQ(gate.queuedCount(), 0u);
}

TEST_F(HandlerGateTest, HeldGateQueuesWorkThatRunsInOrderFromTheLoopAfterTheLastHolder)
{
    app::HandlerGate gate(loop);
    {
        auto outer = gate.enter();
        {
            auto inner = gate.enter(); // a handler inside a handler
            gate.runWhenFree(job("a"));
        }
        gate.runWhenFree(job("b"));
        loop.runPending();
        EXPECT_TRUE(ran.empty()) << "ran while a handler held the gate";
    }
    EXPECT_TRUE(ran.empty()) << "ran inside the handler that let go";
    // Work arriving before the queue is drained takes its turn after it.
    gate.runWhenFree(job("c"));
    EXPECT_TRUE(ran.empty());
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HandlerGateTest, QueuedWorkThatHoldsTheGateLetsTheRestWait)
{
    app::HandlerGate gate(loop);
    std::optional<app::HandlerGate::Scope> scan;
    {
        auto running = gate.enter();
        gate.runWhenFree([&] {
            scan.emplace(gate);
            ran.push_back("starts a scan");
        });
        gate.runWhenFree(job("after the scan"));
    }
    loop.runPending();
    EXPECT_EQ(ran, std::vector<std::string>{"starts a scan"});
    scan.reset();
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"starts a scan", "after the scan"}));
}

TEST_F(HandlerGateTest, AJobThatThrowsIsReportedAndTheRestStillRuns)
{
    app::HandlerGate gate(loop);
    {
        auto running = gate.enter();
        gate.runWhenFree(job("a"));
        gate.runWhenFree([] { throw std::runtime_error("Disk full"); });
        gate.runWhenFree(job("c"));
    }
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(loop.errors, std::vector<std::string>{"Disk full"});
    EXPECT_FALSE(gate.busy());
    EXPECT_EQ(gate.queuedCount(), 0u);
}

TEST_F(HandlerGateTest, StoppedWithWorkQueuedTheWorkNeverRuns)
{
    // Dropped while held, and a gate destroyed with work queued and its drain
    // already posted to the loop.
    {
        app::HandlerGate gate(loop);
        auto running = gate.enter();
        gate.runWhenFree(job("dropped"));
        gate.dropQueued();
        EXPECT_EQ(gate.queuedCount(), 0u);
    }
    {
        auto gate = std::make_unique<app::HandlerGate>(loop);
        {
            auto running = gate->enter();
            gate->runWhenFree(job("destroyed"));
        } // the drain is on its way
        gate.reset();
    }
    loop.runPending();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(loop.errors.empty());
}

} // namespace
