// A plain blocking client for the endpoint tests: it runs on a worker thread
// while the test's main thread keeps the event loop turning, as the window does.
#pragma once

#include "tests/core/manual_loop.h"
#include "tests/endpoint/test_sockets.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

namespace endpoint_test {

struct Reply
{
    std::string bytes; // everything the server sent before it closed
    bool connected = false;
    bool timedOut = false; // the server neither answered nor closed in time
};

struct ClientOptions
{
    std::string address = "127.0.0.1";
    std::chrono::milliseconds pauseBetweenBytes{0}; // > 0: sends one byte at a time
    std::chrono::seconds replyTimeout{20};
};

// Connects, sends `request` (without closing the sending side) and reads until the server closes.
Reply exchange(std::uint16_t port, const std::string& request, const ClientOptions& options = {});

std::future<Reply> exchangeAsync(std::uint16_t port, std::string request,
                                 ClientOptions options = {});

// Turns the event loop until `future` is ready; fails the test (and stops waiting) when it
// takes longer than `guard`, which only keeps a hang from stalling the suite.
bool waitWithEvents(core_test::ManualLoop& loop, const std::future<Reply>& future,
                    std::chrono::milliseconds guard = std::chrono::seconds(30));

// Turns the event loop until `done()` or `guard` passes; answers done().
bool spinUntil(core_test::ManualLoop& loop, const std::function<bool()>& done,
               std::chrono::milliseconds guard = std::chrono::seconds(10));

// True when a loopback IPv6 socket can be bound on this machine.
bool hasIpv6Loopback();

// A socket that connects and then sends nothing; closes when destroyed.
class IdleConnection
{
public:
    IdleConnection(std::uint16_t port, const std::string& address = "127.0.0.1");
    ~IdleConnection();
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    bool connected() const;

private:
    test_sockets::Socket m_fd;
};

} // namespace endpoint_test
