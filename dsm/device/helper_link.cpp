/*
 * Starts a helper process, exchanges messages with it over two socket pairs, and ends it when the
 * link goes or a call misses its deadline. A request is registered in m_waiting under its serial
 * and then sent; whichever waiting thread holds m_reading polls the sockets and files answers in
 * m_answers, where their owners find them. m_mutex guards that bookkeeping together with m_gone
 * and m_fault, while m_processMutex guards the process; the two are never held at once. Once
 * m_gone is set it stays set, so a link serves one helper only.
 */
#include "dsm/device/helper_link.h"

#include "dsm/wire/channel.h"
#include "dsm/wire/protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace dsm {

namespace {

using Clock = HelperLink::Clock;
using namespace std::chrono_literals;

// From the start to Hello: starting the program and sane_init, which loads
// every backend SANE is configured for.
constexpr auto kHelloLimit = 30s;
// A helper asked to exit closes its devices and SANE.
constexpr auto kExitLimit = 1s;

struct SocketPair
{
    // -1 marks an end that was never opened, which closeIfOpen() skips when start() gives up
    // halfway.
    int ours = -1;
    int theirs = -1;
    bool make()
    {
        int ends[2];
        // SOCK_SEQPACKET keeps each message whole and in order, and reports the peer's closing.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        ours = ends[0];
        theirs = ends[1];
        return true;
    }
};

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

std::shared_ptr<HelperLink> HelperLink::start(std::string& whyNot, DriverFault& fault)
{
    fault = DriverFault::None;
    std::optional<wire::SharedPages> pages = wire::SharedPages::create();
    SocketPair requests, cancels;
    const int wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!pages || !requests.make() || !cancels.make() || wakeUp < 0) {
        for (const int fd : {requests.ours, requests.theirs, cancels.ours, cancels.theirs, wakeUp})
            closeIfOpen(fd);
        whyNot = "no memory or socket for the scanner's driver";
        return nullptr;
    }
    // From here the link owns our three descriptors and the pages, so each early return below
    // releases them through the destructor.
    std::shared_ptr<HelperLink> link(
        new HelperLink(requests.ours, cancels.ours, wakeUp, std::move(*pages)));
    const bool started = link->m_process.start(helperProgramPath(), requests.theirs,
                                               link->m_pages.fd(), cancels.theirs, whyNot);
    // The helper holds its own copies: its ends close when it ends.
    ::close(requests.theirs);
    ::close(cancels.theirs);
    if (!started) {
        link->m_gone = true;
        return nullptr;
    }
    {
        std::lock_guard lock(link->m_mutex);
        // Registered before anyone reads the sockets, since readOnce() drops an answer whose
        // serial is not in m_waiting.
        link->m_waiting.insert(0); // Hello comes with serial 0
    }

    Ending ending = Ending::Answered;
    const auto deadline = Clock::now() + kHelloLimit;
    std::optional<wire::Message> hello = link->await(
        0, [deadline] { return deadline; }, ending);
    if (!hello) {
        if (ending == Ending::TimedOut)
            link->kill(DriverFault::NotResponding);
        fault = ending == Ending::TimedOut ? DriverFault::NotResponding : DriverFault::Stopped;
        whyNot = ending == Ending::TimedOut ? "the scanner's driver did not start in time"
                                            : "the scanner's driver ended as it started";
        return nullptr;
    }
    const std::uint32_t version = hello->takeU32();
    const SANE_Status status = wire::takeStatus(*hello);
    if (wire::kindOf(*hello) != wire::Kind::Hello || version != wire::kProtocolVersion ||
        !hello->complete()) {
        whyNot = "the scanner's driver program is of another version";
        link->kill(DriverFault::Stopped);
        return nullptr;
    }
    if (status != SANE_STATUS_GOOD) {
        whyNot = std::string("SANE did not start: ") + sane_strstatus(status);
        return nullptr; // the helper is asked to exit as the link goes
    }
    return link;
}

HelperLink::HelperLink(int requests, int cancels, int wakeUp, wire::SharedPages pages)
    : m_requests(requests), m_cancels(cancels), m_wakeUp(wakeUp), m_pages(std::move(pages))
{
}

// By now no other thread may be using the link. A helper that is gone or was never started skips
// the request to exit.
HelperLink::~HelperLink()
{
    if (alive() && m_process.started()) {
        const std::uint32_t serial = send(wire::request(wire::Kind::Exit));
        if (serial != 0) {
            Ending ending = Ending::Answered;
            const auto deadline = Clock::now() + kExitLimit;
            await(
                serial, [deadline] { return deadline; }, ending);
            // SANE has ended in it and its devices are free: its process ends
            // without anyone waiting for that.
            std::lock_guard lock(m_processMutex);
            // letEnd() takes the process over, so the kill() below finds nothing to do. One
            // deadline covers both steps: an answer after 0.3 s leaves the process 0.7 s to end.
            if (ending == Ending::Answered)
                m_process.letEnd(deadline);
        }
    }
    {
        std::lock_guard lock(m_processMutex);
        m_process.kill();
    }
    ::close(m_requests);
    ::close(m_cancels);
    ::close(m_wakeUp);
}

void HelperLink::lost()
{
    std::lock_guard lock(m_mutex);
    // kill() sets m_gone before the process dies, so the hang-up that follows does not replace its
    // reason with Stopped.
    if (!m_gone && m_fault == DriverFault::None)
        m_fault = DriverFault::Stopped; // crashed or exited on its own
    m_gone = true;
}

void HelperLink::readOnce(Clock::time_point until)
{
    pollfd watched[] = {{m_requests, POLLIN, 0}, {m_cancels, POLLIN, 0}, {m_wakeUp, POLLIN, 0}};
    // Rounded up, since 0.4 ms cut to 0 would make the caller spin until the deadline. The clamp
    // keeps a passed deadline at 0, as poll() takes a negative timeout for no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    if (::poll(watched, 3, timeout) <= 0)
        return; // the deadline, or a signal: the caller looks again
    // Reading resets the eventfd's counter; otherwise each later poll() would return at once.
    // Several wake-ups collapse into one.
    if (watched[2].revents) {
        std::uint64_t count = 0;
        static_cast<void>(::read(m_wakeUp, &count, sizeof count));
    }
    // Takes at most one message from each socket; what remains makes the next poll() return
    // immediately.
    for (int i = 0; i < 2; ++i) {
        if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        std::optional<wire::Message> message = wire::receiveMessage(watched[i].fd);
        if (!message) {
            lost();
            return;
        }
        std::lock_guard lock(m_mutex);
        // An answer nobody waits for any more (its wait was given up) is dropped.
        if (m_waiting.count(message->serial()))
            m_answers.insert_or_assign(message->serial(), std::move(*message));
    }
}

std::uint32_t HelperLink::send(wire::Message request)
{
    std::uint32_t serial = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_gone)
            return 0;
        serial = m_nextSerial++;
        // After 4294967295 the counter wraps to 0, which is skipped because it means a failed send
        // and is also Hello's serial.
        if (m_nextSerial == 0)
            m_nextSerial = 1;
        // Registered before sending, because another thread may be reading and could receive the
        // answer before this one returns.
        m_waiting.insert(serial);
    }
    request.setSerial(serial);
    const int socket = wire::kindOf(request) == wire::Kind::Cancel ? m_cancels : m_requests;
    if (!wire::sendMessage(socket, request)) {
        std::lock_guard lock(m_mutex);
        m_waiting.erase(serial);
        return 0;
    }
    return serial;
}

// One waiter reads for all of them and the others sleep on m_changed; each pass checks everything
// again, so spurious wake-ups do no harm.
std::optional<wire::Message> HelperLink::await(std::uint32_t serial,
                                               const std::function<Clock::time_point()>& deadline,
                                               Ending& ending)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Looked for before m_gone and the deadline, so an answer that has already arrived is
        // still delivered.
        const auto answered = m_answers.find(serial);
        if (answered != m_answers.end()) {
            wire::Message message = std::move(answered->second);
            m_answers.erase(answered);
            m_waiting.erase(serial);
            ending = Ending::Answered;
            return message;
        }
        if (m_gone) {
            m_waiting.erase(serial);
            ending = Ending::Gone;
            return std::nullopt;
        }
        // Called with m_mutex held, so the function must not call back into this link's locking
        // methods.
        const Clock::time_point until = deadline();
        if (Clock::now() >= until) {
            m_waiting.erase(serial);
            ending = Ending::TimedOut;
            return std::nullopt;
        }
        if (m_reading) {
            // Another waiting thread reads; it hands this answer over.
            m_changed.wait_until(lock, until);
            continue;
        }
        // Claimed under the lock, then released for the poll so that other threads can send or
        // join the wait.
        m_reading = true;
        lock.unlock();
        readOnce(until);
        lock.lock();
        m_reading = false;
        m_changed.notify_all(); // an answer for another, or the reading is free
    }
}

std::optional<wire::Message> HelperLink::call(wire::Message request, Clock::duration limit)
{
    const std::uint32_t serial = send(std::move(request));
    if (serial == 0)
        return std::nullopt;
    const auto until = Clock::now() + limit;
    Ending ending = Ending::Answered;
    std::optional<wire::Message> answer = await(
        serial, [until] { return until; }, ending);
    if (ending == Ending::TimedOut)
        kill(DriverFault::NotResponding);
    return answer;
}

// The eventfd ends the reader's poll and stays readable if the poll has not begun; m_changed
// reaches the other waiters. Change whatever the deadline depends on before calling this.
void HelperLink::wake()
{
    const std::uint64_t one = 1;
    static_cast<void>(::write(m_wakeUp, &one, sizeof one));
    // A waiter holds this lock from checking its deadline until it sleeps, so the notification
    // cannot fall in between.
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void HelperLink::forget(std::uint32_t serial)
{
    std::lock_guard lock(m_mutex);
    m_waiting.erase(serial);
    // The answer may have come already, and nobody else would remove it.
    m_answers.erase(serial);
}

void HelperLink::kill(DriverFault why)
{
    {
        std::lock_guard lock(m_mutex);
        // The first reason wins, so a second kill() leaves the fault as it was.
        if (m_fault == DriverFault::None)
            m_fault = why == DriverFault::None ? DriverFault::Stopped : why;
        // Set before wake(), so that woken waiters return Gone; the lock is released first because
        // wake() takes it too.
        m_gone = true;
    }
    wake(); // a reading thread waits on sockets that may outlive the process for a while
    std::lock_guard lock(m_processMutex);
    m_process.kill();
}

// Turns false only once a reader notices the hang-up or kill() is called, so a helper that died
// between calls still counts as alive.
bool HelperLink::alive() const
{
    std::lock_guard lock(m_mutex);
    return !m_gone;
}

DriverFault HelperLink::fault() const
{
    std::lock_guard lock(m_mutex);
    return m_fault;
}

} // namespace dsm
