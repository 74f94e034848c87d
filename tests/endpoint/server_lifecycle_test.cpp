// The server against the main window's event loop and gate: work waits behind a
// running handler, stop never waits for queued work, limits, ports.
#include "tests/endpoint/loopback_client.h"
#include "tests/endpoint/window_stand_in.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace endpoint_test {
namespace {

using app::endpoint::ControlServer;
using namespace std::chrono_literals;

const std::string kOpenedBody = "console.log(\"scan open ok\")";

std::string scanRequest(const std::string& id)
{
    return "GET /scan?id=" + id + " HTTP/1.1\r\n\r\n";
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A listening socket held by "another program".
class PortHolder
{
public:
    PortHolder(int family, std::uint16_t port)
    {
        m_fd = test_sockets::open(family);
        sockaddr_storage storage{};
        socklen_t length;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
            length = sizeof *a;
        }
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(m_fd, 4) != 0) {
            test_sockets::close(m_fd);
            m_fd = test_sockets::kNone;
            return;
        }
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~PortHolder()
    {
        if (m_fd != test_sockets::kNone)
            test_sockets::close(m_fd);
    }
    bool holding() const { return m_fd != test_sockets::kNone; }
    std::uint16_t port() const { return m_port; }

private:
    test_sockets::Socket m_fd = test_sockets::kNone;
    std::uint16_t m_port = 0;
};

class ServerLifecycle : public ::testing::Test
{
protected:
    std::unique_ptr<ControlServer> makeServer(ControlServer::Options options = {.port = 0})
    {
        return std::make_unique<ControlServer>(window.loop, window.gate, window.work(), options);
    }

    Reply finish(std::future<Reply>& reply)
    {
        EXPECT_TRUE(waitWithEvents(window.loop, reply));
        return reply.get();
    }

    WindowStandIn window;
};

TEST_F(ServerLifecycle, ScanWaitsBehindARunningHandler)
{
    auto server = makeServer();
    server->start();
    std::optional<app::HandlerGate::Scope> upload(window.gate.enter());

    auto reply = exchangeAsync(server->port(), scanRequest("A17"));
    ASSERT_TRUE(spinUntil(window.loop, [&] { return window.gate.queuedCount() == 1; }));
    window.loop.runPending();
    EXPECT_TRUE(window.workLog.empty());
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);

    upload.reset();
    const Reply r = finish(reply);
    EXPECT_TRUE(endsWith(r.bytes, kOpenedBody));
    EXPECT_EQ(window.workLog, std::vector<std::string>{"A17"});
    EXPECT_EQ(window.store.sessionId, "A17");
}

TEST_F(ServerLifecycle, ConcurrentScansRunOneAfterTheOtherAndTheLaterDecides)
{
    auto server = makeServer();
    server->start();
    // The first work lets the event loop run (as a message box would) until the second
    // request is there: that one must wait for the first to end, not run inside it.
    std::future<Reply> second;
    bool secondQueued = false;
    bool nested = false;
    int depth = 0;
    window.duringWork = [&] {
        ++depth;
        nested = nested || depth > 1;
        if (!second.valid()) {
            second = exchangeAsync(server->port(), scanRequest("B2"));
            secondQueued = spinUntil(window.loop, [&] { return window.gate.queuedCount() == 1; });
        }
        --depth;
    };
    auto first = exchangeAsync(server->port(), scanRequest("A1"));
    const Reply a = finish(first);
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(secondQueued) << "the second request never waited behind the first";
    const Reply b = finish(second);

    EXPECT_TRUE(endsWith(a.bytes, kOpenedBody));
    EXPECT_TRUE(endsWith(b.bytes, kOpenedBody));
    EXPECT_FALSE(nested);
    EXPECT_EQ(window.workLog, (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(window.store.sessionId, "B2");
    EXPECT_EQ(window.caption, "Veltor Scanner (B2)");
    EXPECT_FALSE(window.folderExists("A1"));
}

// Where the request stands when the server is stopped; none of them may hang,
// crash, answer, or run the work afterwards.
enum class StopPoint {
    BeforeTheMainThreadSeesIt,
    QueuedBehindAHandler,
    DestroyedWhileQueued,
    InsideTheWork
};

class StopWithQueuedWork : public ServerLifecycle, public ::testing::WithParamInterface<StopPoint>
{
};

TEST_P(StopWithQueuedWork, ClosesWithoutAnswerAndDropsTheWork)
{
    auto server = makeServer();
    server->start();
    const std::uint16_t port = server->port();
    std::optional<app::HandlerGate::Scope> running;
    if (GetParam() == StopPoint::QueuedBehindAHandler ||
        GetParam() == StopPoint::DestroyedWhileQueued)
        running.emplace(window.gate.enter());
    if (GetParam() == StopPoint::InsideTheWork)
        window.duringWork = [&] { server->stop(); };

    auto reply = exchangeAsync(port, scanRequest("A17"));
    switch (GetParam()) {
    case StopPoint::BeforeTheMainThreadSeesIt:
        // Posted, and not picked up: the event loop does not turn.
        ASSERT_TRUE(window.loop.waitForPosted());
        server->stop();
        break;
    case StopPoint::QueuedBehindAHandler:
        ASSERT_TRUE(spinUntil(window.loop, [&] { return window.gate.queuedCount() == 1; }));
        server->stop();
        break;
    case StopPoint::DestroyedWhileQueued:
        ASSERT_TRUE(spinUntil(window.loop, [&] { return window.gate.queuedCount() == 1; }));
        server.reset();
        break;
    case StopPoint::InsideTheWork:
        break;
    }
    const Reply r = finish(reply);
    EXPECT_EQ(r.bytes, "");
    EXPECT_FALSE(r.timedOut);

    running.reset();
    window.loop.runPending();
    if (GetParam() == StopPoint::InsideTheWork) {
        EXPECT_EQ(window.workLog, std::vector<std::string>{"A17"});
    } else {
        EXPECT_TRUE(window.workLog.empty());
        EXPECT_EQ(window.store.sessionId, "");
        EXPECT_FALSE(window.timer1Enabled);
    }
    EXPECT_EQ(window.gate.queuedCount(), 0u);

    // A later start on the same port serves again.
    window.duringWork = nullptr;
    server = makeServer({.port = port});
    server->start();
    ASSERT_EQ(server->port(), port);
    auto again = exchangeAsync(port, scanRequest("B2"));
    EXPECT_TRUE(endsWith(finish(again).bytes, kOpenedBody));
}

std::string stopPointName(const ::testing::TestParamInfo<StopPoint>& info)
{
    switch (info.param) {
    case StopPoint::BeforeTheMainThreadSeesIt:
        return "BeforeTheMainThreadSeesIt";
    case StopPoint::QueuedBehindAHandler:
        return "QueuedBehindAHandler";
    case StopPoint::DestroyedWhileQueued:
        return "DestroyedWhileQueued";
    case StopPoint::InsideTheWork:
        return "InsideTheWork";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Points, StopWithQueuedWork,
                         ::testing::Values(StopPoint::BeforeTheMainThreadSeesIt,
                                           StopPoint::QueuedBehindAHandler,
                                           StopPoint::DestroyedWhileQueued,
                                           StopPoint::InsideTheWork),
                         stopPointName);

TEST_F(ServerLifecycle, WorkQueuedTooLongIsDroppedAndItsConnectionClosed)
{
    auto server = makeServer({.port = 0, .workTimeout = 300ms});
    server->start();
    std::optional<app::HandlerGate::Scope> running(window.gate.enter());
    auto reply = exchangeAsync(server->port(), scanRequest("A17"));
    const Reply r = finish(reply);
    EXPECT_EQ(r.bytes, "");
    running.reset();
    window.loop.runPending();
    EXPECT_TRUE(window.workLog.empty());
    EXPECT_EQ(window.store.sessionId, "");
}

// The request line and the whole head each have a limit; at the limit a /scan is
// served, one byte over it the peer is told which limit (with the CORS lines, so
// a page can read it) and the handler is never asked. Far over it the answer
// still arrives while the peer is sending the rest.
struct LimitCase
{
    const char* what;
    bool wholeHead; // false: the request line's limit
    long fromLimit;
    int status; // 0: served
};

class RequestLimit : public ServerLifecycle, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(RequestLimit, AtTheLimitServedOverItTold)
{
    const LimitCase c = GetParam();
    const ControlServer::Options defaults;
    auto server = makeServer();
    server->start();
    const std::string start = "GET /scan?id=A17&script=https://app.example/up%3Fsig%3D";
    const std::string version = " HTTP/1.1\r\n";
    const std::string host = "Host: localhost:8090\r\n";
    std::string request;
    if (!c.wholeHead) {
        const std::size_t line = defaults.maxRequestLineBytes + c.fromLimit;
        request = start + std::string(line - start.size() - version.size() + 2, 'a') + version +
                  host + "\r\n";
        ASSERT_EQ(request.find("\r\n"), line);
    } else {
        const std::string line = start + "abc" + version;
        const std::string cookie = "Cookie: ";
        const std::size_t total = defaults.maxHeaderBytes + c.fromLimit;
        request = line + host + cookie +
                  std::string(total - line.size() - host.size() - cookie.size() - 4, 'c') +
                  "\r\n\r\n";
        ASSERT_EQ(request.size(), total);
    }
    auto reply = exchangeAsync(server->port(), request);
    const Reply r = finish(reply);
    EXPECT_FALSE(r.timedOut);
    if (c.status == 0) {
        EXPECT_TRUE(endsWith(r.bytes, kOpenedBody)) << r.bytes;
        EXPECT_EQ(window.workLog, std::vector<std::string>{"A17"});
        return;
    }
    const std::string statusLine = c.status == 414
                                       ? "HTTP/1.1 414 URI Too Long\r\n"
                                       : "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    EXPECT_EQ(r.bytes.substr(0, statusLine.size()), statusLine) << r.bytes.substr(0, 200);
    EXPECT_NE(r.bytes.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_TRUE(endsWith(r.bytes, c.status == 414 ? "\r\n\r\nrequest line too long"
                                                  : "\r\n\r\nrequest header fields too large"));
    window.loop.runPending();
    EXPECT_TRUE(window.workLog.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RequestLimit,
    ::testing::Values(LimitCase{"LineUnder", false, -1, 0}, LimitCase{"LineAt", false, 0, 0},
                      LimitCase{"LineOver", false, 1, 414},
                      LimitCase{"LineFarOver", false, 256 * 1024, 414},
                      LimitCase{"HeadUnder", true, -1, 0}, LimitCase{"HeadAt", true, 0, 0},
                      LimitCase{"HeadOver", true, 1, 431},
                      LimitCase{"HeadFarOver", true, 256 * 1024, 431}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

// A page's /scan with a signed upload address of 8 KiB, sent with the headers a
// browser adds, is served.
TEST_F(ServerLifecycle, ALongSignedUploadAddressFromABrowserIsServed)
{
    auto server = makeServer();
    server->start();
    std::string signature;
    while (signature.size() < 8 * 1024)
        signature += "%2BaZ9%2F" + std::to_string(signature.size());
    const std::string request =
        "GET "
        "/scan?id=A17&script=https%3A%2F%2Fapp.example%2Fupload%3Fexpires%3D1800000000%26sig%3D" +
        signature +
        " HTTP/1.1\r\n"
        "Host: localhost:8090\r\n"
        "Connection: keep-alive\r\n"
        "sec-ch-ua: \"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\"\r\n"
        "sec-ch-ua-mobile: ?0\r\n"
        "sec-ch-ua-platform: \"Windows\"\r\n"
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/131.0.0.0 Safari/537.36\r\n"
        "Accept: */*\r\n"
        "Origin: https://app.example\r\n"
        "Sec-Fetch-Site: cross-site\r\n"
        "Sec-Fetch-Mode: cors\r\n"
        "Sec-Fetch-Dest: empty\r\n"
        "Referer: https://app.example/expedientes/4711/documentos?vista=lista\r\n"
        "Accept-Encoding: gzip, deflate, br, zstd\r\n"
        "Accept-Language: es-ES,es;q=0.9,en;q=0.8\r\n"
        "Cookie: " +
        std::string(700, 'k') + "\r\n\r\n";
    auto reply = exchangeAsync(server->port(), request);
    const Reply r = finish(reply);
    EXPECT_TRUE(endsWith(r.bytes, kOpenedBody)) << r.bytes.substr(0, 200);
    EXPECT_EQ(window.workLog, std::vector<std::string>{"A17"});
}

TEST_F(ServerLifecycle, StopClosesOpenConnectionsAndIsIdempotent)
{
    auto server = makeServer();
    server->start();
    server->start();
    EXPECT_TRUE(server->active());
    // Half a request: the connection is open and reading when the server stops.
    auto reply = exchangeAsync(server->port(), "GET /scan?id=A17 HTTP/1.1\r\n");
    ASSERT_TRUE(spinUntil(window.loop, [&] { return server->openConnections() == 1; }));
    server->stop();
    server->stop();
    EXPECT_FALSE(server->active());
    EXPECT_EQ(server->port(), 0);
    const Reply r = finish(reply);
    EXPECT_EQ(r.bytes, "");
    EXPECT_FALSE(r.timedOut);
}

TEST_F(ServerLifecycle, ListensOnLoopbackOnly)
{
    auto server = makeServer();
    server->start();
    // 127.0.0.2 reaches this machine too, but only a wildcard binding accepts it.
    EXPECT_FALSE(exchange(server->port(), scanRequest("A17"), {.address = "127.0.0.2"}).connected);
    if (hasIpv6Loopback()) {
        auto reply = exchangeAsync(server->port(), "GET / HTTP/1.1\r\n\r\n", {.address = "::1"});
        EXPECT_TRUE(endsWith(finish(reply).bytes, "\r\n\r\nERR"));
    }
}

TEST_F(ServerLifecycle, BusyPortReleasesEveryBindingAndGivesTheMessage)
{
    std::vector<int> takenFamilies = {AF_INET};
    if (hasIpv6Loopback())
        takenFamilies.push_back(AF_INET6); // IPv4 binds first and must be let go again
    for (const int taken : takenFamilies) {
        SCOPED_TRACE(taken == AF_INET ? "127.0.0.1 taken" : "::1 taken");
        auto holder = std::make_unique<PortHolder>(taken, 0);
        ASSERT_TRUE(holder->holding());
        const std::uint16_t port = holder->port();
        auto server = makeServer({.port = port});
        try {
            server->start();
            ADD_FAILURE() << "started on a taken port";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
        }
        EXPECT_FALSE(server->active());
        if (taken == AF_INET6) {
            EXPECT_TRUE(PortHolder(AF_INET, port).holding()) << "127.0.0.1 was kept bound";
        }

        // No retry of its own; the next start (a console connect) listens.
        holder.reset();
        server->start();
        EXPECT_TRUE(server->active());
        auto reply = exchangeAsync(port, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(endsWith(finish(reply).bytes, "\r\n\r\nERR"));
    }
}

TEST_F(ServerLifecycle, SlowClientIsCutOffWhileOthersAreServed)
{
    auto server = makeServer({.port = 0, .readTimeout = 1s});
    server->start();
    auto slow = exchangeAsync(server->port(), scanRequest("SLOW"), {.pauseBetweenBytes = 300ms});
    for (int i = 0; i < 3; ++i) {
        auto other = exchangeAsync(server->port(), scanRequest("A" + std::to_string(i)));
        EXPECT_TRUE(endsWith(finish(other).bytes, kOpenedBody));
    }
    const Reply r = finish(slow);
    EXPECT_EQ(r.bytes, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(window.workLog, (std::vector<std::string>{"A0", "A1", "A2"}));
}

TEST_F(ServerLifecycle, ConnectionsBeyondTheCapWaitUntilOneEnds)
{
    auto server = makeServer({.port = 0, .maxConnections = 2});
    server->start();
    auto first = std::make_unique<IdleConnection>(server->port());
    IdleConnection second(server->port());
    ASSERT_TRUE(first->connected() && second.connected());

    // Both taken: the listener leaves the next peer in the listen queue.
    ASSERT_TRUE(spinUntil(
        window.loop, [&] { return server->openConnections() == 2 && server->acceptingPaused(); }));

    auto third = exchangeAsync(server->port(), "GET / HTTP/1.1\r\n\r\n");

    first.reset();
    EXPECT_TRUE(endsWith(finish(third).bytes, "\r\n\r\nERR"));
}

} // namespace
} // namespace endpoint_test
