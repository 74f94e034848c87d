// An HTTP receiver on loopback for the upload tests: records every request's raw
// bytes and the connection it came on, and answers from a per-test script.
// Plain TCP, or TLS with a given certificate and key (not on Windows).
// Connections stay open after an answer, so a client that reused one would be
// seen doing it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace upload_test {

struct Reply
{
    enum class Act {
        Answer,          // send `bytes` once the whole request is in
        Stall,           // read everything, never answer
        ResetMidBody,    // reset the connection after the first body bytes
        EarlyAnswer,     // send `bytes` once the head is in, then hang up unread
        EarlyAnswerHold, // the same, but only end the answer and hold the line
    };
    Act act = Act::Answer;
    std::string bytes;
    // When set, the answer goes out one byte at a time with this gap.
    std::chrono::milliseconds byteGap{0};
};

// "HTTP/1.1 <status> <reason>" with the extra header lines (each ending in
// "\r\n") and a short body with its Content-Length.
Reply answer(int status, const std::string& reason, const std::string& extraHeaders = {});

struct Captured
{
    std::string raw;    // request line, headers and body exactly as received
    int connection = 0; // 0, 1, ... in accept order
    // The reply once all of it was written after the whole request was in;
    // empty when the receiver hung up, stalled or answered early.
    std::string answer;
};

class CapturingReceiver
{
public:
    struct Tls
    {
        std::string certFile, keyFile;
    };
    // `script` is asked for the reply to the n-th request (0-based, over all
    // connections) as soon as its head is in. A `receiveBuffer` (bytes) keeps
    // the TCP window small, so a client cannot push a large body into buffers
    // that nobody reads.
    explicit CapturingReceiver(std::function<Reply(int)> script, std::optional<Tls> tls = {},
                               int receiveBuffer = 0);
    ~CapturingReceiver();
    CapturingReceiver(const CapturingReceiver&) = delete;
    CapturingReceiver& operator=(const CapturingReceiver&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& pathAndQuery = "/upload") const;
    std::vector<Captured> requests() const;
    int connections() const { return m_connections; }

    // A socket: a descriptor, or a Winsock SOCKET.
    using Socket = std::intptr_t;

private:
    struct Connection;
    void acceptLoop();
    void serve(Socket fd, int connection);
    void exchange(Connection& socket, int connection);

    std::function<Reply(int)> m_script;
    bool m_tls = false;
    void* m_sslContext = nullptr; // SSL_CTX*
    Socket m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<Captured> m_requests;
    int m_answered = 0;
    std::vector<Socket> m_openFds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

} // namespace upload_test
