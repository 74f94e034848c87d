#include "app/core/loop/handler_gate.h"

namespace app {

HandlerGate::Scope::Scope(HandlerGate& gate) : m_gate(&gate)
{
    ++m_gate->m_depth;
}

HandlerGate::Scope::Scope(Scope&& other) noexcept : m_gate(other.m_gate)
{
    other.m_gate = nullptr;
}

HandlerGate::Scope::~Scope()
{
    if (m_gate)
        m_gate->leave();
}

HandlerGate::HandlerGate(EventLoop& loop) : m_loop(loop) {}

HandlerGate::~HandlerGate()
{
    *m_alive = false;
}

void HandlerGate::runWhenFree(std::function<void()> work)
{
    // Earlier queued work keeps its turn even when the gate is free again.
    if (!busy() && m_queue.empty()) {
        work();
        return;
    }
    m_queue.push_back(std::move(work));
    if (!busy())
        scheduleDrain();
}

void HandlerGate::dropQueued()
{
    m_queue.clear();
}

void HandlerGate::leave()
{
    if (--m_depth == 0 && !m_queue.empty())
        scheduleDrain();
}

void HandlerGate::scheduleDrain()
{
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    m_loop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        const std::shared_ptr<bool> still = alive.lock();
        if (!still || !*still)
            return;
        m_drainScheduled = false;
        drain();
    });
}

void HandlerGate::drain()
{
    // A queued job may itself hold the gate (a scan it started); what is left
    // then waits for that to end.
    while (!busy() && !m_queue.empty()) {
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        try {
            work();
        } catch (...) {
            if (!m_queue.empty() && !busy())
                scheduleDrain();
            throw;
        }
    }
}

} // namespace app
