// A forwarding HTTP proxy on loopback for the upload tests. It takes requests
// in absolute form ("POST http://host:port/path HTTP/1.0"), records their
// heads, and hands each on in origin form to one receiver on loopback,
// whatever host it names, without the Proxy-* lines. When given credentials it
// wants them in Basic form and answers 407 otherwise, with the challenge it was
// given (Basic by default; an office proxy's Negotiate and NTLM on request).
#pragma once

#include "tests/endpoint/test_sockets.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upload_test {

class LoopbackProxy
{
public:
    // `credentials` as "user:password"; empty: none asked for. `challenge`: the
    // Proxy-Authenticate lines of the 407, each ending in CRLF.
    explicit LoopbackProxy(
        std::uint16_t receiverPort, std::string credentials = {},
        std::string challenge = "Proxy-Authenticate: Basic realm=\"office\"\r\n");
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    std::uint16_t port() const { return m_port; }

    struct Seen
    {
        std::string head; // as the client sent it
        bool forwarded = false;
    };
    std::vector<Seen> requests() const;

private:
    void acceptLoop();
    void serve(test_sockets::Socket client);
    void track(test_sockets::Socket socket);
    void untrack(test_sockets::Socket socket);

    std::uint16_t m_receiverPort;
    std::string m_authorization; // the whole expected header value
    std::string m_challenge;
    test_sockets::Socket m_listen = test_sockets::kNone;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::vector<test_sockets::Socket> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

} // namespace upload_test
