// One gate for the main window's handlers. Work that must not run while a
// handler is under way (a /scan arriving during an upload, a rotation or a
// confirmation box with its nested event loop) is queued and runs, in order,
// once the last running handler has left. Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace app {

class HandlerGate
{
public:
    // Marks a handler as running for its lifetime.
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

    HandlerGate() = default;
    HandlerGate(const HandlerGate&) = delete;
    HandlerGate& operator=(const HandlerGate&) = delete;
    ~HandlerGate();

    [[nodiscard]] Scope enter() { return Scope(*this); }
    bool busy() const { return m_depth > 0; }

    // Runs `work` now when no handler runs, otherwise queues it. Queued work
    // is started from the event loop after the last Scope ends, never from
    // inside the handler that was running.
    void runWhenFree(std::function<void()> work);

    // Discards queued work; it never runs.
    void dropQueued();

    std::size_t queuedCount() const { return m_queue.size(); }

private:
    void leave();
    void scheduleDrain();
    void drain();

    int m_depth = 0;
    bool m_drainScheduled = false;
    std::deque<std::function<void()>> m_queue;
    // Lets a drain posted to the event loop notice that the gate is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace app
