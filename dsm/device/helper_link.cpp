#include "dsm/device/helper_link.h"

#include "dsm/wire/channel.h"
#include "dsm/wire/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

namespace dsm {

namespace {

using Clock = HelperLink::Clock;
using namespace std::chrono_literals;

// From the start to Hello: starting the program and sane_init, which loads
// every backend SANE is configured for.
constexpr auto kHelloLimit = 30s;
// A helper asked to exit closes its devices and SANE.
constexpr auto kExitLimit = 1s;

} // namespace

std::shared_ptr<HelperLink> HelperLink::start(std::string& whyNot, DriverFault& fault)
{
    fault = DriverFault::None;
    std::optional<wire::SharedPages> pages = wire::SharedPages::create();
    int ends[2] = {-1, -1};
    if (!pages || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        whyNot = "no memory or socket for the scanner's driver";
        return nullptr;
    }
    std::shared_ptr<HelperLink> link(new HelperLink(ends[0], std::move(*pages)));
    const bool started =
        link->m_process.start(helperProgramPath(), ends[1], link->m_pages.fd(), whyNot);
    ::close(ends[1]); // the helper holds its own copy: its end closes when it ends
    if (!started) {
        link->m_gone = true;
        return nullptr;
    }
    {
        std::lock_guard lock(link->m_mutex);
        link->m_waiting.insert(0); // Hello comes with serial 0
    }
    link->m_receiver = std::thread([raw = link.get()] { raw->receive(); });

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

HelperLink::HelperLink(int socket, wire::SharedPages pages)
    : m_socket(socket), m_pages(std::move(pages))
{
}

HelperLink::~HelperLink()
{
    if (alive() && m_process.started()) {
        const std::uint32_t serial = send(wire::request(wire::Kind::Exit));
        if (serial != 0) {
            Ending ending = Ending::Answered;
            const auto deadline = Clock::now() + kExitLimit;
            await(
                serial, [deadline] { return deadline; }, ending);
            std::lock_guard lock(m_processMutex);
            m_process.endBy(deadline);
        }
    }
    {
        std::lock_guard lock(m_processMutex);
        m_process.kill();
    }
    // Wakes the receiver even when the helper's end of the socket lives on
    // (a killed process the kernel has not taken down yet).
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_receiver.joinable())
        m_receiver.join();
    ::close(m_socket);
}

void HelperLink::receive()
{
    for (;;) {
        std::optional<wire::Message> message = wire::receiveMessage(m_socket);
        std::lock_guard lock(m_mutex);
        if (!message) {
            if (!m_gone && m_fault == DriverFault::None)
                m_fault = DriverFault::Stopped; // crashed or exited on its own
            m_gone = true;
            m_changed.notify_all();
            return;
        }
        // An answer nobody waits for any more (its wait was given up) is dropped.
        if (m_waiting.count(message->serial())) {
            m_answers.insert_or_assign(message->serial(), std::move(*message));
            m_changed.notify_all();
        }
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
        if (m_nextSerial == 0)
            m_nextSerial = 1;
        m_waiting.insert(serial);
    }
    request.setSerial(serial);
    if (!wire::sendMessage(m_socket, request)) {
        std::lock_guard lock(m_mutex);
        m_waiting.erase(serial);
        return 0;
    }
    return serial;
}

std::optional<wire::Message> HelperLink::await(std::uint32_t serial,
                                               const std::function<Clock::time_point()>& deadline,
                                               Ending& ending)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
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
        const Clock::time_point until = deadline();
        if (Clock::now() >= until) {
            m_waiting.erase(serial);
            ending = Ending::TimedOut;
            return std::nullopt;
        }
        m_changed.wait_until(lock, until);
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

void HelperLink::wake()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void HelperLink::kill(DriverFault why)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fault == DriverFault::None)
            m_fault = why == DriverFault::None ? DriverFault::Stopped : why;
        m_gone = true;
        m_changed.notify_all();
    }
    std::lock_guard lock(m_processMutex);
    m_process.kill();
}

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
