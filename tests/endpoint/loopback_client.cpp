#include "tests/endpoint/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace endpoint_test {

namespace {

int connectTo(std::uint16_t port, const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Reply exchange(std::uint16_t port, const std::string& request, const ClientOptions& options)
{
    Reply reply;
    const int fd = connectTo(port, options.address);
    if (fd < 0)
        return reply;
    reply.connected = true;
    timeval timeout{static_cast<time_t>(options.replyTimeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // A server that closes early (a limit, another method) makes sending fail; what it
    // sent before closing is still read below.
    if (options.pauseBetweenBytes.count() > 0) {
        for (const char c : request) {
            if (!sendAll(fd, &c, 1))
                break;
            std::this_thread::sleep_for(options.pauseBetweenBytes);
        }
    } else {
        sendAll(fd, request.data(), request.size());
    }

    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            reply.timedOut = true;
        if (n <= 0)
            break;
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::future<Reply> exchangeAsync(std::uint16_t port, std::string request, ClientOptions options)
{
    return std::async(std::launch::async,
                      [port, request = std::move(request), options = std::move(options)] {
                          return exchange(port, request, options);
                      });
}

bool waitWithEvents(core_test::ManualLoop& loop, const std::future<Reply>& future,
                    std::chrono::milliseconds guard)
{
    return spinUntil(
        loop,
        [&] { return future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; },
        guard);
}

bool spinUntil(core_test::ManualLoop& loop, const std::function<bool()>& done,
               std::chrono::milliseconds guard)
{
    return loop.runUntil(done, guard);
}

void spinFor(core_test::ManualLoop& loop, std::chrono::milliseconds duration)
{
    loop.runUntil([] { return false; }, duration);
}

bool hasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

IdleConnection::IdleConnection(std::uint16_t port, const std::string& address)
    : m_fd(connectTo(port, address))
{
}

IdleConnection::~IdleConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace endpoint_test
