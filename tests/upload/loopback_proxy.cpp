/*
 * Plays an HTTP proxy on loopback that passes requests on to one receiver port, whatever host they
 * name. Each client gets a thread that reads the first head, checks the credentials, rewrites the
 * request for the receiver and records what it saw. A refused request is answered here; an
 * accepted one is joined to a new receiver connection, and bytes are then copied both ways until
 * the lines end. The mutex guards the record, the thread list and the list of open sockets,
 * through which the destructor wakes blocked threads.
 */
#include "tests/upload/loopback_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace upload_test {
namespace {

using test_sockets::Socket;

#ifdef _WIN32
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
#else
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
#endif

// Takes three bytes at a time as 24 bits and writes four digits of 6 bits each. A short last group
// is filled with zero bits and '=': the single byte "M" (0x4D) gives 19 and 16, so "TQ==".
std::string base64(std::string_view bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// send() may take only part of the data, so this repeats with the rest. False means that the peer
// is gone or the send failed.
bool sendAll(Socket socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n =
            ::send(socket, bytes.data(), static_cast<int>(bytes.size()), test_sockets::kNoSignal);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything from `from` to `to` until `from` ends; then `to` is told so.
void pump(Socket from, Socket to)
{
    char buffer[16384];
    for (;;) {
        const auto n = ::recv(from, buffer, sizeof buffer, 0);
        // The length is tested first, so a negative result is never turned into a size.
        if (n <= 0 || !sendAll(to, std::string_view(buffer, static_cast<std::size_t>(n))))
            break;
    }
    ::shutdown(to, kShutWrite);
}

// Returns the value of the first header with this name, in any letter case and without leading
// spaces, or an empty string if there is none. The request line is skipped.
std::string headerValue(std::string_view head, std::string_view name)
{
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        // The longer-than test comes first because it makes the index of the colon valid.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

// The head as the receiver gets it: the request line in origin form, without
// the lines meant for the proxy. Empty when the request line is not absolute.
std::string originForm(std::string_view head)
{
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    // A CONNECT line names only host and port, so it has no "://" and gives the empty result that
    // serve() answers with 501.
    const std::size_t scheme = line.find("://", space);
    if (space == std::string_view::npos || scheme == std::string_view::npos)
        return {};
    // Starts behind the three characters of "://", whose slashes would otherwise be taken for the
    // path.
    const std::size_t path = line.find('/', scheme + 3);
    if (path == std::string_view::npos)
        return {};
    std::string out = std::string(line.substr(0, space + 1)) + std::string(line.substr(path));
    std::size_t at = lineEnd;
    while (at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view header = head.substr(start, end - start);
        if (header.empty())
            break;
        // Drops each header whose name starts with "Proxy-", so the credentials do not reach the
        // receiver. Shorter lines are kept without comparing, as they do not have six characters
        // to compare.
        if (header.size() < 6 ||
            !std::equal(header.begin(), header.begin() + 6, "Proxy-", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            out.append("\r\n").append(header);
        at = end;
    }
    // Each kept header was added with its line break in front, so the last line still needs its
    // own and the blank line.
    return out + "\r\n\r\n";
}

} // namespace

// Empty credentials turn the check off. The challenge goes into the 407 answer as it is, so each
// header line in it must bring its own line break.
LoopbackProxy::LoopbackProxy(std::uint16_t receiverPort, std::string credentials,
                             std::string challenge)
    : m_receiverPort(receiverPort),
      m_authorization(credentials.empty() ? std::string() : "Basic " + base64(credentials)),
      m_challenge(std::move(challenge))
{
    m_listen = test_sockets::open(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen == test_sockets::kNone ||
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the proxy cannot listen");
    // Port 0 was bound, so this is the port the system chose.
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackProxy::~LoopbackProxy()
{
    // Set first, so that the accept loop takes the failing accept as the end and does not try
    // again.
    m_stopping = true;
    ::shutdown(m_listen, kShutBoth);
    test_sockets::close(m_listen);
    // Only the accept loop adds threads, so after this join m_threads no longer changes.
    m_acceptThread.join();
    {
        // Receivers keep their lines open: end every pump now.
        const std::lock_guard lock(m_mutex);
        // Shut down but not closed: the serving threads wake from recv() and close their sockets
        // themselves in untrack(), which is why the lock must be free before they are joined.
        for (const Socket socket : m_open)
            ::shutdown(socket, kShutBoth);
    }
    for (std::thread& thread : m_threads)
        thread.join();
}

std::vector<LoopbackProxy::Seen> LoopbackProxy::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_seen;
}

void LoopbackProxy::track(Socket socket)
{
    const std::lock_guard lock(m_mutex);
    m_open.push_back(socket);
}

void LoopbackProxy::untrack(Socket socket)
{
    {
        const std::lock_guard lock(m_mutex);
        // Removed from the list before it is closed, so the destructor cannot shut down a number
        // that the system has given out again.
        m_open.erase(std::remove(m_open.begin(), m_open.end(), socket), m_open.end());
    }
    test_sockets::close(socket);
}

void LoopbackProxy::acceptLoop()
{
    for (;;) {
        const Socket client = ::accept(m_listen, nullptr, nullptr);
        if (client == test_sockets::kNone) {
            if (m_stopping)
                return;
            continue;
        }
        // The socket is listed before its thread starts, so the destructor can reach it from the
        // beginning.
        const std::lock_guard lock(m_mutex);
        m_open.push_back(client);
        m_threads.emplace_back([this, client] { serve(client); });
    }
}

void LoopbackProxy::serve(Socket client)
{
    std::string bytes;
    char buffer[4096];
    std::size_t headEnd;
    while ((headEnd = bytes.find("\r\n\r\n")) == std::string::npos) {
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        // The size limit ends a client that keeps sending without ever finishing its head.
        if (n <= 0 || bytes.size() > 65536) {
            untrack(client);
            return;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = bytes.substr(0, headEnd + 4);
    // Compares the whole header value, "Basic " and the encoded credentials, as one string.
    const bool allowed =
        m_authorization.empty() || headerValue(head, "Proxy-Authorization") == m_authorization;
    // Empty for a refused client as well as for a request line that cannot be rewritten; the
    // allowed flag later tells 407 from 501.
    const std::string forwardedHead = allowed ? originForm(head) : std::string();
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before anything is answered or forwarded, so a client that has its answer also
        // finds its request in the record.
        m_seen.push_back({head, !forwardedHead.empty()});
    }
    if (forwardedHead.empty()) {
        sendAll(client, allowed ? "HTTP/1.1 501 Not Implemented\r\nContent-Length: "
                                  "0\r\nConnection: close\r\n\r\n"
                                : "HTTP/1.1 407 Proxy Authentication Required\r\n" + m_challenge +
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        // Read what still comes, so that closing does not reset the answer away.
        ::shutdown(client, kShutWrite);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        untrack(client);
        return;
    }

    const Socket receiver = test_sockets::open(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_receiverPort);
    if (receiver == test_sockets::kNone ||
        ::connect(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (receiver != test_sockets::kNone)
            test_sockets::close(receiver);
        untrack(client);
        return;
    }
    track(receiver);
    // The last read may have brought the start of the body along with the head, so those bytes go
    // first. Only this head is rewritten; later bytes are copied unchanged.
    if (sendAll(receiver, forwardedHead + bytes.substr(headEnd + 4))) {
        // Both directions must run at once, since the receiver may answer while the body is still
        // being sent. The references stay valid because the thread is joined in this block.
        std::thread upstream([&] { pump(client, receiver); });
        pump(receiver, client);
        // The client's side ends once the answer is through.
        ::shutdown(client, kShutBoth);
        // The shutdown above ends a recv() on the client still waiting in the upstream pump;
        // without it this join could wait as long as the client keeps its line open.
        upstream.join();
    }
    untrack(receiver);
    untrack(client);
}

} // namespace upload_test
