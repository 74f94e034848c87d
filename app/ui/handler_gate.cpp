#include "app/ui/handler_gate.h"

#include <QCoreApplication>
#include <QTimer>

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
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        m_drainScheduled = false;
        drain();
    });
}

void HandlerGate::drain()
{
    // A queued job may itself enter a handler (a confirmation box); what is
    // left then waits for that handler to end.
    while (!busy() && !m_queue.empty()) {
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        try {
            work();
        } catch (...) {
            if (!m_queue.empty())
                scheduleDrain();
            throw;
        }
    }
}

} // namespace app
