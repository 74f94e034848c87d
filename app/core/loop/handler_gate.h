// The gate that work waiting for the window passes. While a handler runs (a
// click, the close handling, a /scan's work) or the session is busy (a scan,
// a rotation, a question, an upload), work handed to runWhenFree is queued and
// runs in order, from the event loop, once the last holder has let go. Work is
// never started from inside the handler that held the gate, so a nested event
// loop (a message box) cannot run it halfway. Main thread only.
#pragma once

#include "app/core/loop/event_loop.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace app {

class HandlerGate
{
public:
    // Holds the gate for its lifetime.
    class Scope
    {
    public:
        explicit Scope(HandlerGate& gate);
        Scope(Scope&& other) noexcept;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope();

    private:
        HandlerGate* m_gate;
    };

    explicit HandlerGate(EventLoop& loop);
    HandlerGate(const HandlerGate&) = delete;
    HandlerGate& operator=(const HandlerGate&) = delete;
    // Queued work is dropped: it never runs, also not from a drain already posted.
    ~HandlerGate();

    [[nodiscard]] Scope enter() { return Scope(*this); }
    bool busy() const { return m_depth > 0; }

    // Runs `work` now when the gate is free and nothing is queued before it;
    // otherwise queues it. Work that throws is reported by the event loop; the
    // work queued after it still runs.
    void runWhenFree(std::function<void()> work);

    // Discards the queued work; it never runs.
    void dropQueued();

    std::size_t queuedCount() const { return m_queue.size(); }

private:
    void leave();
    void scheduleDrain();
    void drain();

    EventLoop& m_loop;
    int m_depth = 0;
    bool m_drainScheduled = false;
    std::deque<std::function<void()>> m_queue;
    // Lets a drain posted to the event loop notice that the gate is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace app
