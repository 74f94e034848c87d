#include "app/core/station/busy_state.h"

#include <array>
#include <stdexcept>
#include <string>

namespace app {
namespace {

constexpr Verdict R = Verdict::Run, W = Verdict::Wait, I = Verdict::Ignore;

// Rows in Entry order, columns in Busy order (see busy_state.h).
constexpr std::array<std::array<Verdict, 5>, 11> kTable = {{
    {R, W, W, W, W}, // ScanRequest
    {R, W, W, W, W}, // CloseRequest
    {R, I, I, I, I}, // ScanClick
    {R, I, I, I, I}, // SaveClick
    {R, R, I, I, I}, // PageArrow
    {R, I, I, I, I}, // PreviewClick
    {R, I, I, I, I}, // TrashClick
    {I, R, I, I, I}, // TwainEvent
    {R, R, R, R, R}, // ShowTimer
    {R, R, R, R, R}, // TrayDoubleClick
    {I, I, I, I, R}, // CancelClick
}};

} // namespace

Verdict decide(Busy busy, Entry entry)
{
    return kTable[static_cast<std::size_t>(entry)][static_cast<std::size_t>(busy)];
}

const char* nameOf(Busy busy)
{
    switch (busy) {
    case Busy::Idle:
        return "idle";
    case Busy::Acquiring:
        return "acquiring";
    case Busy::Rotating:
        return "rotating";
    case Busy::Confirming:
        return "confirming";
    case Busy::Uploading:
        return "uploading";
    }
    return "?";
}

void BusyState::enter(Busy busy)
{
    if (m_busy != Busy::Idle || busy == Busy::Idle)
        throw std::logic_error(std::string("The session cannot go from ") + nameOf(m_busy) +
                               " to " + nameOf(busy));
    m_hold.emplace(m_gate);
    m_busy = busy;
    changed();
}

void BusyState::leave()
{
    if (m_busy == Busy::Idle)
        throw std::logic_error("The session is idle already");
    m_busy = Busy::Idle;
    m_hold.reset();
    changed();
}

void BusyState::changed() const
{
    if (!m_observer)
        return;
    // Only news: a listener that fails must not undo a transition.
    try {
        m_observer();
    } catch (...) {
    }
}

} // namespace app
