// The core's event loop for tests, without Qt: jobs posted from any thread run
// when the test turns the loop, and timers run on a clock the test moves.
// Errors that escape a job or a timer are kept, as the error box would show them.
#pragma once

#include "app/core/loop/event_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace core_test {

class ManualLoop : public app::EventLoop
{
public:
    using Clock = std::chrono::steady_clock;

    ~ManualLoop() override
    {
        for (ManualTimer* timer : m_timers)
            timer->m_loop = nullptr;
    }

    void post(std::function<void()> job) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_posted.notify_all();
    }

    std::unique_ptr<app::Timer> makeTimer(std::function<void()> onTimeout) override
    {
        return std::make_unique<ManualTimer>(*this, std::move(onTimeout));
    }

    // Runs every job posted so far, and the jobs those post; answers how many ran.
    int runPending()
    {
        int ran = 0;
        while (std::function<void()> job = take()) {
            run(job);
            ++ran;
        }
        return ran;
    }

    // Runs jobs as they arrive (from other threads too) until `done()` holds or
    // `limit` of real time has passed; answers done(). The limit only keeps a
    // hang from stalling the suite.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            runPending();
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_posted.wait_until(lock, std::min(deadline, Clock::now() + kPoll),
                                     [&] { return !m_jobs.empty(); }) &&
                Clock::now() >= deadline)
                return done();
        }
    }

    // Waits, without running anything, until a job is waiting to run or
    // `limit` of real time has passed; answers whether one is. The limit only
    // keeps a hang from stalling the suite.
    bool waitForPosted(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_posted.wait_for(lock, limit, [&] { return !m_jobs.empty(); });
    }

    // Moves the timers' clock on by `by`, firing each timer that comes due on
    // the way, in order, with the jobs it posts run after it.
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds until = m_now + by;
        for (;;) {
            runPending();
            ManualTimer* next = nullptr;
            for (ManualTimer* timer : m_timers)
                if (timer->m_active && timer->m_due <= until &&
                    (!next || timer->m_due < next->m_due))
                    next = timer;
            if (!next)
                break;
            m_now = next->m_due;
            next->m_active = false;
            run(next->m_onTimeout);
        }
        m_now = until;
    }

    std::vector<std::string> errors; // what escaped jobs and timers, in order

private:
    static constexpr std::chrono::milliseconds kPoll{20};

    class ManualTimer : public app::Timer
    {
    public:
        ManualTimer(ManualLoop& loop, std::function<void()> onTimeout)
            : m_loop(&loop), m_onTimeout(std::move(onTimeout))
        {
            loop.m_timers.push_back(this);
        }
        ~ManualTimer() override
        {
            if (m_loop)
                std::erase(m_loop->m_timers, this);
        }
        void start(std::chrono::milliseconds interval) override
        {
            m_active = true;
            m_due = m_loop->m_now + interval;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

        ManualLoop* m_loop;
        std::function<void()> m_onTimeout;
        bool m_active = false;
        std::chrono::milliseconds m_due{0};
    };

    std::function<void()> take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_jobs.empty())
            return {};
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return job;
    }

    void run(const std::function<void()>& job)
    {
        try {
            job();
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        } catch (...) {
            errors.push_back("unknown error");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
    std::vector<ManualTimer*> m_timers;
    std::chrono::milliseconds m_now{0};
};

} // namespace core_test
