// The DSM's end of one running helper (dsm/helper): the process, its two
// sockets (requests, and cancels that must not queue behind them), and the
// shared pages. A call waits for its answer with a deadline; a helper that
// misses one is killed. The thread that waits reads the sockets itself (one
// at a time, handing answers meant for others to them), so an answer costs
// one wake-up and no thread of ours runs between calls. A helper that
// crashes or exits is seen by whoever waits then, at once.
//
// The helper ends when the thread that started it ends (the kernel's parent
// death signal follows the thread): start it from the thread that calls the
// DSM, as TWAIN has every call come from one thread.
#pragma once

#include "dsm/device/helper_process.h"
#include "dsm/device/scan_device.h"
#include "dsm/wire/message.h"
#include "dsm/wire/shared_pages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace dsm {

class HelperLink
{
public:
    using Clock = std::chrono::steady_clock;

    // A started helper that said Hello with our protocol version and SANE
    // running; null with `whyNot` set otherwise (a helper that started is
    // ended again). `fault` tells whether the helper itself was the reason.
    static std::shared_ptr<HelperLink> start(std::string& whyNot, DriverFault& fault);

    // Asks the helper to exit (closing its devices and SANE), killing it when
    // it has not within a second.
    ~HelperLink();
    HelperLink(const HelperLink&) = delete;
    HelperLink& operator=(const HelperLink&) = delete;

    enum class Ending {
        Answered,
        Gone,     // the helper ended (or was ended) before it answered
        TimedOut, // the deadline passed first; the helper still runs
    };

    // Sends `request` with a fresh serial (a Cancel on the cancel socket); 0
    // when the helper is gone.
    std::uint32_t send(wire::Message request);
    // The answer to `serial` once it comes, or why it did not; `deadline` is
    // asked again whenever wake() is called.
    std::optional<wire::Message>
    await(std::uint32_t serial, const std::function<Clock::time_point()>& deadline, Ending& ending);
    // send() and await() with a fixed limit; a helper that does not answer in
    // time is killed (NotResponding). Nullopt when no answer came.
    std::optional<wire::Message> call(wire::Message request, Clock::duration limit);
    // Makes every await() look at its deadline again.
    void wake();
    // Nobody will await the answer to `serial`: it is dropped when it comes.
    void forget(std::uint32_t serial);

    // Kills the helper now. `why` is what fault() reports from then on
    // (NotResponding, or Stopped when it was ended to honour a cancel).
    void kill(DriverFault why);

    bool alive() const;
    DriverFault fault() const;

    std::uint8_t* slot(int index) const { return m_pages.slot(index); }

private:
    HelperLink(int requests, int cancels, int wakeUp, wire::SharedPages pages);
    // Reads what the sockets hold until `until` (or a wake-up); false when
    // the helper is gone. Called without the lock, by one thread at a time.
    void readOnce(Clock::time_point until);
    void lost();

    int m_requests;
    int m_cancels;
    int m_wakeUp; // an eventfd: wake() ends the reading thread's wait
    wire::SharedPages m_pages;
    std::mutex m_processMutex; // kill() may come from two threads at once
    HelperProcess m_process;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reading = false; // a waiting thread reads the sockets
    bool m_gone = false;
    DriverFault m_fault = DriverFault::None;
    std::uint32_t m_nextSerial = 1;
    std::set<std::uint32_t> m_waiting;
    std::map<std::uint32_t, wire::Message> m_answers;
};

} // namespace dsm
