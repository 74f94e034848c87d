// The main thread's event loop as the core sees it. Each shell implements it on
// its own loop (Qt's today, a Win32 message loop later); the core's tests use a
// small manual loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace app {

// A single-shot timer whose callback runs on the main thread.
class Timer
{
public:
    virtual ~Timer() = default;
    // (Re)starts the interval; the callback runs once when it has passed.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class EventLoop
{
public:
    virtual ~EventLoop() = default;

    // Runs `job` on the main thread once the current handler has returned.
    // Safe from any thread. A job that throws is reported like any error that
    // escapes a handler (the shell's error box).
    virtual void post(std::function<void()> job) = 0;

    // A timer of this loop; its callback may throw, as a posted job.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> onTimeout) = 0;
};

} // namespace app
