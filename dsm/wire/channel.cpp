#include "dsm/wire/channel.h"

#include "dsm/wire/protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace dsm::wire {

bool sendMessage(int socket, const Message& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes();
    if (bytes.size() > kMaxMessageBytes)
        return false;
    for (;;) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == static_cast<ssize_t>(bytes.size());
    }
}

std::optional<Message> receiveMessage(int socket)
{
    std::vector<std::uint8_t> buffer(kMaxMessageBytes);
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || static_cast<std::size_t>(got) > buffer.size())
            return std::nullopt;
        return Message::parse(buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace dsm::wire
