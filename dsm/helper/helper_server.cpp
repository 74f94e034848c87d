#include "dsm/helper/helper_server.h"

#include "dsm/wire/channel.h"
#include "dsm/wire/protocol.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace dsm {

using wire::Kind;
using wire::Message;

namespace {

// A slot is answered once this long has passed since its first bytes: a
// slow scanner's bytes reach the page (and its progress) as they come.
constexpr auto kFillFor = std::chrono::milliseconds(20);

// As many reads into `buffer` as fill it while the bytes come quickly: each
// answer wakes the DSM, so a fast device's page is handed over in few of them.
SANE_Status fill(SaneDevice& device, std::uint8_t* buffer, int capacity, int& length)
{
    length = 0;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        int got = 0;
        const SANE_Status status = device.read(buffer + length, capacity - length, got);
        length += got;
        if (status != SANE_STATUS_GOOD || got == 0 || length >= capacity ||
            std::chrono::steady_clock::now() - started >= kFillFor)
            return status;
    }
}

} // namespace

HelperServer::HelperServer(int requests, int cancels, wire::SharedPages pages,
                           std::unique_ptr<SaneBackend> backend)
    : m_requests(requests), m_cancels(cancels), m_pages(std::move(pages)),
      m_backend(std::move(backend))
{
}

HelperServer::~HelperServer() = default;

std::shared_ptr<SaneDevice> HelperServer::device(std::uint32_t handle)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.find(handle);
    return found == m_devices.end() ? nullptr : found->second;
}

void HelperServer::listen()
{
    // Not the name of the thread that starts scans: the backend's reader
    // threads are told apart by that name (backend_threads.h).
    pthread_setname_np(pthread_self(), "listener");
    for (;;) {
        std::optional<Message> message = wire::receiveMessage(m_cancels);
        if (!message) {
            if (m_exiting)
                return;
            // The DSM is gone (its program ended or it ended us): nobody is
            // left to answer, and the scanner is released with the process.
            ::_exit(0);
        }
        if (const std::shared_ptr<SaneDevice> target = device(message->takeU32()))
            target->cancel();
        wire::sendMessage(m_cancels, Message(message->kind(), message->serial()));
    }
}

void HelperServer::run()
{
    std::thread listener([this] { listen(); });
    std::uint32_t exitSerial = 0;
    for (;;) {
        std::optional<Message> request = wire::receiveMessage(m_requests);
        if (!request)
            ::_exit(0); // the DSM is gone
        if (wire::kindOf(*request) == Kind::Exit) {
            exitSerial = request->serial();
            break;
        }
        wire::sendMessage(m_requests, answer(*request));
    }
    {
        std::lock_guard lock(m_mutex);
        m_devices.clear(); // each closes its device
    }
    m_backend.reset(); // sane_exit
    m_exiting = true;
    ::shutdown(m_cancels, SHUT_RD); // the listener sees the end
    listener.join();
    wire::sendMessage(m_requests, Message(static_cast<std::uint32_t>(Kind::Exit), exitSerial));
}

Message HelperServer::answer(Message& request)
{
    Message reply(request.kind(), request.serial());
    const Kind kind = wire::kindOf(request);

    if (kind == Kind::Devices) {
        std::vector<DeviceInfo> list;
        const SANE_Status status = m_backend ? m_backend->devices(list) : SANE_STATUS_INVAL;
        // What fits in one message; no scanner has this many devices.
        std::size_t count = 0, bytes = 64;
        while (count < list.size()) {
            const DeviceInfo& d = list[count];
            bytes += 16 + d.name.size() + d.vendor.size() + d.model.size() + d.type.size();
            if (bytes > wire::kMaxMessageBytes)
                break;
            ++count;
        }
        wire::putStatus(reply, status);
        reply.putU32(static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            wire::putDevice(reply, list[i]);
        return reply;
    }
    if (kind == Kind::Open) {
        const std::string name = request.takeText();
        std::unique_ptr<SaneDevice> opened;
        SANE_Status status = SANE_STATUS_INVAL;
        if (m_backend && !request.broken())
            status = m_backend->open(name, opened);
        std::uint32_t handle = 0;
        if (status == SANE_STATUS_GOOD && opened) {
            std::lock_guard lock(m_mutex);
            handle = m_nextHandle++;
            m_devices.emplace(handle, std::move(opened));
        } else if (status == SANE_STATUS_GOOD) {
            status = SANE_STATUS_INVAL;
        }
        wire::putStatus(reply, status);
        reply.putU32(handle);
        return reply;
    }

    const std::uint32_t handle = request.takeU32();
    if (kind == Kind::Close) {
        std::shared_ptr<SaneDevice> closing;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_devices.find(handle);
            if (found != m_devices.end()) {
                closing = std::move(found->second);
                m_devices.erase(found);
            }
        }
        closing.reset(); // sane_close here, unless a cancel still holds it
        return reply;
    }

    const std::shared_ptr<SaneDevice> target = device(handle);
    switch (kind) {
    case Kind::Option: {
        const std::string name = request.takeText();
        const std::optional<OptionInfo> info = target ? target->option(name.c_str()) : std::nullopt;
        reply.putBool(info.has_value());
        if (info)
            wire::putOption(reply, *info);
        return reply;
    }
    case Kind::GetText: {
        const std::string name = request.takeText();
        const std::optional<std::string> text = target ? target->text(name.c_str()) : std::nullopt;
        reply.putBool(text.has_value()).putText(text.value_or(""));
        return reply;
    }
    case Kind::SetText: {
        const std::string name = request.takeText();
        const std::string value = request.takeText();
        reply.putBool(target && !request.broken() && target->setText(name.c_str(), value));
        return reply;
    }
    case Kind::GetNumber: {
        const std::string name = request.takeText();
        const std::optional<double> number = target ? target->number(name.c_str()) : std::nullopt;
        reply.putBool(number.has_value()).putF64(number.value_or(0));
        return reply;
    }
    case Kind::SetNumber: {
        const std::string name = request.takeText();
        const double value = request.takeF64();
        reply.putBool(target && !request.broken() && target->setNumber(name.c_str(), value));
        return reply;
    }
    case Kind::Start:
        wire::putStatus(reply, target ? target->start() : SANE_STATUS_INVAL);
        return reply;
    case Kind::Params: {
        SANE_Parameters parameters{};
        const SANE_Status status = target ? target->parameters(parameters) : SANE_STATUS_INVAL;
        wire::putStatus(reply, status);
        wire::putParameters(reply, parameters);
        return reply;
    }
    case Kind::Read: {
        const std::uint32_t slot = request.takeU32();
        const std::uint32_t wanted = request.takeU32();
        int length = 0;
        SANE_Status status = SANE_STATUS_INVAL;
        if (target && !request.broken() && slot < wire::SharedPages::kSlots)
            status =
                fill(*target, m_pages.slot(static_cast<int>(slot)),
                     static_cast<int>(std::min<std::size_t>(wanted, wire::SharedPages::kSlotBytes)),
                     length);
        wire::putStatus(reply, status);
        reply.putI32(length);
        return reply;
    }
    default:
        wire::putStatus(reply, SANE_STATUS_UNSUPPORTED);
        return reply;
    }
}

} // namespace dsm
