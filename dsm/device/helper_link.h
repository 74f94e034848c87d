// The DSM's end of one running helper (dsm/helper): the process, the socket
// pair, the shared pages, and a thread that takes every answer off the socket
// and hands it to the call that waits for it. Every wait has a deadline; a
// helper that misses one is killed. A helper that crashes or exits is seen at
// once: every call waiting on it returns.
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
#include <thread>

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

    // Sends `request` with a fresh serial; 0 when the helper is gone.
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

    // Kills the helper now. `why` is what fault() reports from then on
    // (NotResponding, or Stopped when it was ended to honour a cancel).
    void kill(DriverFault why);

    bool alive() const;
    DriverFault fault() const;

    std::uint8_t* slot(int index) const { return m_pages.slot(index); }

private:
    HelperLink(int socket, wire::SharedPages pages);
    void receive();

    int m_socket;
    wire::SharedPages m_pages;
    std::mutex m_processMutex; // kill() may come from two threads at once
    HelperProcess m_process;
    std::thread m_receiver;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gone = false;
    DriverFault m_fault = DriverFault::None;
    std::uint32_t m_nextSerial = 1;
    std::set<std::uint32_t> m_waiting;
    std::map<std::uint32_t, wire::Message> m_answers;
};

} // namespace dsm
