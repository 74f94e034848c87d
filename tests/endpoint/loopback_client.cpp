/*
 * Plays the client side of the endpoint tests with plain blocking sockets. An exchange connects,
 * sends the request bytes unchanged and collects the answer until the server closes or the receive
 * timeout expires. Since that blocks, exchangeAsync moves it to another thread while the test's
 * own thread turns the manual loop and waits for the future. IdleConnection connects and sends
 * nothing, holding its socket until it is destroyed.
 */
#include "tests/endpoint/loopback_client.h"

#include "tests/endpoint/test_sockets.h"

#include <cstring>
#include <thread>

namespace endpoint_test {

namespace {

using test_sockets::Socket;

Socket connectTo(std::uint16_t port, const std::string& address)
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
    const Socket fd = test_sockets::open(family);
    if (fd == test_sockets::kNone)
        return fd;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        test_sockets::close(fd);
        return test_sockets::kNone;
    }
    return fd;
}

// send may accept only part of the data, so the rest is offered again: of 100 bytes with 60 taken,
// the next round starts at byte 60 with 40 left. An interrupted call is repeated; any other
// failure gives false.
bool sendAll(Socket fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto n = ::send(fd, data, static_cast<int>(size), test_sockets::kNoSignal);
        if (n < 0 && test_sockets::interrupted())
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
    const Socket fd = connectTo(port, options.address);
    if (fd == test_sockets::kNone)
        return reply;
    reply.connected = true;
    // Bounds each single recv, not the whole exchange, so a slow but steady answer can take
    // longer.
    test_sockets::setReceiveTimeout(fd, options.replyTimeout);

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
        // A result of 0 means that the server closed, which is the normal end. On a timeout or an
        // error the bytes read so far stay in the reply.
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && test_sockets::interrupted())
            continue;
        if (n < 0 && test_sockets::timedOut())
            reply.timedOut = true;
        if (n <= 0)
            break;
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    test_sockets::close(fd);
    return reply;
}

std::future<Reply> exchangeAsync(std::uint16_t port, std::string request, ClientOptions options)
{
    // The request and options are moved into the task, so it does not depend on the caller's
    // variables. The future must be kept: its destructor waits for the task to finish.
    return std::async(std::launch::async,
                      [port, request = std::move(request), options = std::move(options)] {
                          return exchange(port, request, options);
                      });
}

bool waitWithEvents(core_test::ManualLoop& loop, const std::future<Reply>& future,
                    std::chrono::milliseconds guard)
{
    // Each check waits up to a millisecond for the future, which keeps the loop from spinning at
    // full speed.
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

bool hasIpv6Loopback()
{
    const Socket fd = test_sockets::open(AF_INET6);
    if (fd == test_sockets::kNone)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Opening an IPv6 socket can succeed on a machine without the ::1 address, so binding to it is
    // the real test. The port stays 0, so no port in use can make it fail.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    test_sockets::close(fd);
    return ok;
}

// Does not throw when connecting fails; callers ask connected().
IdleConnection::IdleConnection(std::uint16_t port, const std::string& address)
    : m_fd(connectTo(port, address))
{
}

IdleConnection::~IdleConnection()
{
    if (m_fd != test_sockets::kNone)
        test_sockets::close(m_fd);
}

bool IdleConnection::connected() const
{
    return m_fd != test_sockets::kNone;
}

} // namespace endpoint_test
