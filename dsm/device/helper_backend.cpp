#include "dsm/device/helper_backend.h"

#include "dsm/wire/protocol.h"
#include "platform/diagnostics/diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace dsm {

namespace {

using wire::Kind;
using wire::Message;
using Clock = HelperLink::Clock;
using namespace std::chrono_literals;

constexpr auto kListLimit = 30s;
constexpr auto kOpenLimit = 60s; // some devices load their firmware when opened
constexpr auto kOptionLimit = 15s;
constexpr auto kCloseLimit = 1s;
constexpr auto kCancelLimit = 1s;
constexpr Clock::rep kNoCancel = std::numeric_limits<Clock::rep>::max();

// How long a start or a read may go without an answer: a lamp warms up, a
// feeder picks a sheet. The tests shorten it.
Clock::duration idleLimit()
{
    const char* text = std::getenv("VELTOR_SCANNER_IDLE_TIMEOUT_S");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 ? Clock::duration(std::chrono::seconds(seconds)) : Clock::duration(120s);
}

Message withName(Kind kind, std::uint32_t handle, const char* name)
{
    Message message = wire::request(kind);
    message.putU32(handle).putText(name);
    return message;
}

} // namespace

// ---- the backend ----

bool HelperBackend::ensureRunning()
{
    if (m_link && m_link->alive())
        return true;
    m_link.reset(); // the one that ended; its devices keep what they need of it
    DriverFault fault = DriverFault::None;
    m_link = HelperLink::start(m_problem, fault);
    if (!m_link) {
        m_fault = fault == DriverFault::None ? DriverFault::NotStarted : fault;
        if (diagnostics::enabled())
            diagnostics::note("sane", "no helper: " + m_problem);
        return false;
    }
    return true;
}

void HelperBackend::noteFailure()
{
    m_fault = m_link ? m_link->fault() : DriverFault::Stopped;
    if (m_fault != DriverFault::None)
        m_problem = m_fault == DriverFault::NotResponding ? "the scanner's driver stopped answering"
                                                          : "the scanner's driver ended";
    if (diagnostics::enabled() && !m_problem.empty())
        diagnostics::note("sane", m_problem);
}

std::vector<DeviceInfo> HelperBackend::devices()
{
    m_fault = DriverFault::None;
    m_problem.clear();
    std::vector<DeviceInfo> list;
    if (!ensureRunning())
        return list;
    std::optional<Message> answer = m_link->call(wire::request(Kind::Devices), kListLimit);
    if (!answer || wire::kindOf(*answer) != Kind::Devices) {
        noteFailure();
        return list;
    }
    const SANE_Status status = wire::takeStatus(*answer);
    const std::uint32_t count = answer->takeU32();
    for (std::uint32_t i = 0; i < count && !answer->broken(); ++i)
        list.push_back(wire::takeDevice(*answer));
    if (!answer->complete()) {
        m_link->kill(DriverFault::Stopped);
        noteFailure();
        return {};
    }
    if (status != SANE_STATUS_GOOD)
        m_problem = std::string("sane_get_devices: ") + sane_strstatus(status);
    return list;
}

SANE_Status HelperBackend::open(const std::string& name, std::unique_ptr<ScanDevice>& device)
{
    m_fault = DriverFault::None;
    m_problem.clear();
    if (!ensureRunning())
        return SANE_STATUS_IO_ERROR;
    Message request = wire::request(Kind::Open);
    request.putText(name);
    std::optional<Message> answer = m_link->call(std::move(request), kOpenLimit);
    if (!answer || wire::kindOf(*answer) != Kind::Open) {
        noteFailure();
        return SANE_STATUS_IO_ERROR;
    }
    const SANE_Status status = wire::takeStatus(*answer);
    const std::uint32_t handle = answer->takeU32();
    if (!answer->complete()) {
        m_link->kill(DriverFault::Stopped);
        noteFailure();
        return SANE_STATUS_IO_ERROR;
    }
    if (status == SANE_STATUS_GOOD)
        device = std::make_unique<HelperDevice>(m_link, handle);
    return status;
}

// ---- one device ----

HelperDevice::HelperDevice(std::shared_ptr<HelperLink> link, std::uint32_t handle)
    : m_link(std::move(link)), m_handle(handle), m_cancelBy(kNoCancel)
{
}

HelperDevice::~HelperDevice()
{
    if (!m_link->alive())
        return;
    if (m_ahead) {
        // A read still out: cancel it rather than wait for a page nobody takes.
        cancel();
        dropReadAhead();
    }
    Message request = wire::request(Kind::Close);
    request.putU32(m_handle);
    m_link->call(std::move(request), kCloseLimit);
}

std::optional<Message> HelperDevice::ask(Message request, Clock::duration limit) const
{
    const Kind kind = wire::kindOf(request);
    std::optional<Message> answer = m_link->call(std::move(request), limit);
    if (answer && wire::kindOf(*answer) != kind) {
        m_link->kill(DriverFault::Stopped);
        return std::nullopt;
    }
    return answer;
}

std::optional<OptionInfo> HelperDevice::option(const char* name) const
{
    std::optional<Message> answer = ask(withName(Kind::Option, m_handle, name), kOptionLimit);
    if (!answer || !answer->takeBool())
        return std::nullopt;
    OptionInfo info = wire::takeOption(*answer);
    if (!answer->complete())
        return std::nullopt;
    return info;
}

std::optional<std::string> HelperDevice::text(const char* name) const
{
    std::optional<Message> answer = ask(withName(Kind::GetText, m_handle, name), kOptionLimit);
    if (!answer)
        return std::nullopt;
    const bool present = answer->takeBool();
    std::string value = answer->takeText();
    if (!present || !answer->complete())
        return std::nullopt;
    return value;
}

bool HelperDevice::setText(const char* name, const std::string& value)
{
    Message request = withName(Kind::SetText, m_handle, name);
    request.putText(value);
    std::optional<Message> answer = ask(std::move(request), kOptionLimit);
    return answer && answer->takeBool() && answer->complete();
}

std::optional<double> HelperDevice::number(const char* name) const
{
    std::optional<Message> answer = ask(withName(Kind::GetNumber, m_handle, name), kOptionLimit);
    if (!answer)
        return std::nullopt;
    const bool present = answer->takeBool();
    const double value = answer->takeF64();
    if (!present || !answer->complete())
        return std::nullopt;
    return value;
}

bool HelperDevice::setNumber(const char* name, double value)
{
    Message request = withName(Kind::SetNumber, m_handle, name);
    request.putF64(value);
    std::optional<Message> answer = ask(std::move(request), kOptionLimit);
    return answer && answer->takeBool() && answer->complete();
}

SANE_Status HelperDevice::noAnswer() const
{
    return m_cancelBy.load() != kNoCancel ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
}

std::optional<Message> HelperDevice::awaitScan(std::uint32_t serial)
{
    const Clock::time_point quietUntil = Clock::now() + idleLimit();
    const auto deadline = [this, quietUntil] {
        const Clock::rep cancelBy = m_cancelBy.load();
        return cancelBy == kNoCancel
                   ? quietUntil
                   : std::min(quietUntil, Clock::time_point(Clock::duration(cancelBy)));
    };
    ++m_waiting;
    HelperLink::Ending ending = HelperLink::Ending::Answered;
    std::optional<Message> answer = m_link->await(serial, deadline, ending);
    --m_waiting;
    if (ending == HelperLink::Ending::TimedOut)
        m_link->kill(m_cancelBy.load() != kNoCancel ? DriverFault::Stopped
                                                    : DriverFault::NotResponding);
    return answer;
}

SANE_Status HelperDevice::start()
{
    if (m_ahead)
        dropReadAhead();
    m_cancelBy = kNoCancel; // a new scan
    Message request = wire::request(Kind::Start);
    request.putU32(m_handle);
    const std::uint32_t serial = m_link->send(std::move(request));
    std::optional<Message> answer = serial ? awaitScan(serial) : std::nullopt;
    if (!answer)
        return noAnswer();
    const SANE_Status status = wire::takeStatus(*answer);
    if (wire::kindOf(*answer) != Kind::Start || !answer->complete()) {
        m_link->kill(DriverFault::Stopped);
        return SANE_STATUS_IO_ERROR;
    }
    m_nextSlot = 0;
    return status;
}

SANE_Status HelperDevice::parameters(SANE_Parameters& parameters)
{
    Message request = wire::request(Kind::Params);
    request.putU32(m_handle);
    std::optional<Message> answer = ask(std::move(request), kOptionLimit);
    if (!answer)
        return SANE_STATUS_IO_ERROR;
    const SANE_Status status = wire::takeStatus(*answer);
    const SANE_Parameters received = wire::takeParameters(*answer);
    if (!answer->complete()) {
        m_link->kill(DriverFault::Stopped);
        return SANE_STATUS_IO_ERROR;
    }
    parameters = received;
    return status;
}

std::uint32_t HelperDevice::sendRead(int slot)
{
    Message request = wire::request(Kind::Read);
    request.putU32(m_handle).putU32(static_cast<std::uint32_t>(slot));
    request.putU32(static_cast<std::uint32_t>(wire::SharedPages::kSlotBytes));
    return m_link->send(std::move(request));
}

SANE_Status HelperDevice::read(ReadChunk& chunk)
{
    static_assert(wire::SharedPages::kSlots == 2, "one slot read, the other ahead");
    chunk = ReadChunk{};
    std::uint32_t serial = 0;
    int slot = m_nextSlot;
    if (m_ahead) {
        serial = m_ahead->serial;
        slot = m_ahead->slot;
        m_ahead.reset();
    } else {
        serial = sendRead(slot);
    }
    std::optional<Message> answer = serial ? awaitScan(serial) : std::nullopt;
    if (!answer)
        return noAnswer();
    const SANE_Status status = wire::takeStatus(*answer);
    const std::int32_t length = answer->takeI32();
    if (wire::kindOf(*answer) != Kind::Read || !answer->complete() || length < 0 ||
        static_cast<std::size_t>(length) > wire::SharedPages::kSlotBytes) {
        m_link->kill(DriverFault::Stopped);
        return SANE_STATUS_IO_ERROR;
    }
    // The helper reads into the other slot while the caller takes this one.
    m_nextSlot = 1 - slot;
    if (status == SANE_STATUS_GOOD && m_cancelBy.load() == kNoCancel) {
        if (const std::uint32_t ahead = sendRead(m_nextSlot))
            m_ahead = Ahead{ahead, m_nextSlot};
    }
    chunk = ReadChunk{m_link->slot(slot), length};
    return status;
}

void HelperDevice::dropReadAhead()
{
    const Ahead ahead = *m_ahead;
    m_ahead.reset();
    awaitScan(ahead.serial);
}

void HelperDevice::cancel()
{
    // A cancel's deadline holds against later ones, until it has passed.
    const Clock::time_point now = Clock::now();
    const Clock::rep earlier = m_cancelBy.load();
    if (earlier == kNoCancel || Clock::time_point(Clock::duration(earlier)) < now)
        m_cancelBy = (now + kCancelLimit).time_since_epoch().count();
    Message request = wire::request(Kind::Cancel);
    request.putU32(m_handle);
    const std::uint32_t serial = m_link->send(std::move(request));
    m_link->wake();
    if (serial == 0)
        return;
    if (m_waiting.load() > 0) {
        m_link->forget(serial); // the start or read under way keeps the deadline
        return;
    }
    // Nobody else waits on the helper: see the cancel through here.
    const Clock::time_point deadline{Clock::duration(m_cancelBy.load())};
    HelperLink::Ending ending = HelperLink::Ending::Answered;
    m_link->await(
        serial, [deadline] { return deadline; }, ending);
    if (ending == HelperLink::Ending::TimedOut)
        m_link->kill(DriverFault::Stopped);
}

} // namespace dsm
