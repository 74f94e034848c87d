// The core's event-loop seam on Qt's main-thread loop. Posted jobs and timer
// callbacks run from Qt's event delivery, so an exception they throw reaches
// TApplication::notify and its error box.
#pragma once

#include "app/core/loop/event_loop.h"

#include <QObject>

namespace app::qt {

class QtEventLoop : public app::EventLoop
{
public:
    // Made on the main thread; jobs still queued when it goes are dropped.
    QtEventLoop() = default;

    void post(std::function<void()> job) override;
    std::unique_ptr<app::Timer> makeTimer(std::function<void()> onTimeout) override;

private:
    QObject m_context;
};

} // namespace app::qt
