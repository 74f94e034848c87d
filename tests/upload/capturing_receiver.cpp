/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, reading
 * requests in a loop so that a connection can carry several. Once a head is in, the script picks
 * the reply, which decides whether the body is read, the answer sent or the line cut. The mutex
 * guards the record, the request counter and the list of open sockets, which all these threads
 * share. Shutdown runs in a fixed order: stop accepting, wake the serving threads, join them, then
 * free the TLS context they used.
 */
#include "tests/upload/capturing_receiver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace upload_test {
namespace {

#ifdef _WIN32
using socklen_t = int;
using SSL = void;
// Winsock has no such flag, so zero lets the send call below stay the same on both platforms.
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_RDWR = SD_BOTH;
constexpr int SHUT_WR = SD_SEND;

CapturingReceiver::Socket openSocket()
{
    // A static initialiser runs once per process, so Winsock is started by the first socket
    // opened. If that failed, each call returns -1.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? static_cast<CapturingReceiver::Socket>(::socket(AF_INET, SOCK_STREAM, 0)) : -1;
}
CapturingReceiver::Socket acceptSocket(CapturingReceiver::Socket listener)
{
    const SOCKET accepted = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    // Mapped to -1 because callers test for a negative value on both platforms.
    return accepted == INVALID_SOCKET ? -1 : static_cast<CapturingReceiver::Socket>(accepted);
}
void closeSocket(CapturingReceiver::Socket fd)
{
    ::closesocket(static_cast<SOCKET>(fd));
}
int noCaseCompare(const char* a, const char* b, std::size_t n)
{
    return _strnicmp(a, b, n);
}
#else
CapturingReceiver::Socket openSocket()
{
    // Close-on-exec keeps child processes from inheriting the socket and holding the connection
    // open.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
CapturingReceiver::Socket acceptSocket(CapturingReceiver::Socket listener)
{
    return ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}
void closeSocket(CapturingReceiver::Socket fd)
{
    ::close(static_cast<int>(fd));
}
int noCaseCompare(const char* a, const char* b, std::size_t n)
{
    return strncasecmp(a, b, n);
}
#endif

} // namespace

// For example, answer(200, "OK", "") gives "HTTP/1.1 200 OK", then "Content-Length: 4", a blank
// line and "done".
Reply answer(int status, const std::string& reason, const std::string& extraHeaders)
{
    const std::string body = "done";
    Reply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

// One accepted socket, plain or TLS.
struct CapturingReceiver::Connection
{
    // Not owned: serve() closes it after this object is gone.
    Socket fd;
    SSL* ssl = nullptr;

    ~Connection()
    {
#ifndef _WIN32
        if (ssl) {
            // Sends the TLS closing message, which needs the descriptor to be still open.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
#endif
    }
    // A positive result is a byte count. Zero or less means that the connection has ended or
    // failed, and callers treat both alike.
    long read(char* buffer, std::size_t size)
    {
#ifndef _WIN32
        if (ssl) {
            const int n = SSL_read(ssl, buffer, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
#endif
        return ::recv(fd, buffer, static_cast<int>(size), 0);
    }
    // True only when one call took all the bytes; a partial send counts as failure.
    bool write(const std::string& bytes)
    {
#ifndef _WIN32
        if (ssl)
            return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                   static_cast<int>(bytes.size());
#endif
        return ::send(fd, bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL) ==
               static_cast<long>(bytes.size());
    }
};

// Throws when the certificate cannot be loaded or the listener cannot be set up, in both cases
// before any thread is started.
CapturingReceiver::CapturingReceiver(std::function<Reply(int)> script, std::optional<Tls> tls,
                                     int receiveBuffer)
    : m_script(std::move(script))
{
    if (tls) {
#ifdef _WIN32
        throw std::runtime_error("test receiver: no TLS on Windows");
#else
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            throw std::runtime_error("test receiver: cannot load the certificate");
        }
        m_tls = true;
        m_sslContext = context;
#endif
    }
    m_listenFd = openSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Set before listening, so accepted sockets start with the small window.
    if (receiveBuffer > 0)
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF,
                     reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    // The address has port 0, so the system picks a free port and getsockname writes it back for
    // url().
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test receiver: cannot listen");
    m_port = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and its threads use the TLS context.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

CapturingReceiver::~CapturingReceiver()
{
    // Set before the listener is shut down, so that the accept loop sees it when its failed accept
    // returns.
    m_stopping = true;
#ifdef _WIN32
    // Only closing the listener ends a Winsock accept.
    closeSocket(m_listenFd);
#else
    ::shutdown(m_listenFd, SHUT_RDWR);
#endif
    // Once this thread has ended nothing adds to m_threads, so the list can be walked below
    // without the lock.
    m_acceptThread.join();
    {
        // Wakes threads blocked in a read. The lock is released before the joins because serve()
        // needs it to remove its socket.
        std::lock_guard lock(m_mutex);
        for (Socket fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
#ifndef _WIN32
    closeSocket(m_listenFd);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
#endif
}

std::string CapturingReceiver::url(const std::string& pathAndQuery) const
{
    // A client that verifies the certificate compares it with the host in the URL, which for TLS
    // is the name localhost.
    return std::string(m_tls ? "https" : "http") + "://" + (m_tls ? "localhost" : "127.0.0.1") +
           ":" + std::to_string(m_port) + pathAndQuery;
}

std::vector<Captured> CapturingReceiver::requests() const
{
    // Returns a copy, so a test can look at it while connections are still adding requests.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void CapturingReceiver::acceptLoop()
{
    while (!m_stopping) {
        const Socket fd = acceptSocket(m_listenFd);
        if (fd < 0) {
            if (m_stopping || errno == EINVAL)
                return;
            continue;
        }
        // Held until the thread is stored: the socket is in the list before serve() can try to
        // erase it.
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        const int connection = m_connections++;
        m_threads.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

namespace {

// Takes the head with its last line break. The request line is skipped, as the search starts
// behind the first line break; the header name matches in any case, and a head without it counts
// as having no body.
std::size_t contentLength(const std::string& head)
{
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (noCaseCompare(head.c_str() + at, "Content-Length:", 15) == 0)
            return std::stoul(head.substr(at + 15));
    }
    return 0;
}

} // namespace

void CapturingReceiver::serve(Socket fd, int connection)
{
#ifndef _WIN32
    // A client that hangs up must not end the test run with SIGPIPE.
    sigset_t set;
    // The mask applies to this thread alone. It is needed for TLS, since SSL_write has no flag
    // like MSG_NOSIGNAL.
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
    {
        // The inner scope ends the TLS session before the descriptor is closed below.
        Connection socket{fd};
        exchange(socket, connection);
    }
    // The fd is closed here only, under the lock, so the destructor never
    // shuts down a number that was reused meanwhile.
    std::lock_guard lock(m_mutex);
    m_openFds.erase(std::find(m_openFds.begin(), m_openFds.end(), fd));
    closeSocket(fd);
}

void CapturingReceiver::exchange(Connection& socket, int connection)
{
    const Socket fd = socket.fd;
#ifndef _WIN32
    if (m_tls) {
        socket.ssl = SSL_new(static_cast<SSL_CTX*>(m_sslContext));
        SSL_set_fd(socket.ssl, static_cast<int>(fd));
        // A failed handshake, such as a client refusing the certificate, leaves a counted
        // connection but no recorded request.
        if (SSL_accept(socket.ssl) != 1) {
            return;
        }
    }
#endif
    // Lives across requests, because one read can bring the end of one request and the start of
    // the next.
    std::string pending;
    char buffer[16384];
    for (;;) {
        // One request: the head, then as many body bytes as it announces.
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const long n = socket.read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        // With the blank line found at 100 and a Content-Length of 10, the request is 100 + 4 + 10
        // = 114 bytes long.
        const std::size_t total = headEnd + 4 + contentLength(pending.substr(0, headEnd + 2));
        int index;
        {
            std::lock_guard lock(m_mutex);
            // Counts over all connections. The script itself runs outside the lock, so connections
            // served in parallel may call it at the same time.
            index = m_answered++;
        }
        const Reply reply = m_script(index);
        if (reply.act == Reply::Act::ResetMidBody) {
            // Reads until at least one byte behind the blank line has arrived, so the reset falls
            // inside the body.
            while (pending.size() <= headEnd + 4) {
                const long n = socket.read(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            // Lingering for zero seconds makes close() drop the connection with a reset instead of
            // an orderly end.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                         sizeof hard);
            std::lock_guard lock(m_mutex);
            m_requests.push_back({pending, connection, {}});
            return; // the close that follows resets the connection
        }
        if (reply.act == Reply::Act::EarlyAnswer || reply.act == Reply::Act::EarlyAnswerHold) {
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back({pending, connection, {}});
            }
            socket.write(reply.bytes);
            if (reply.act == Reply::Act::EarlyAnswer)
                return; // closed with the body unread: the client sees a reset
            ::shutdown(fd, SHUT_WR);
            // Holds the connection open, unread, until the client gives up on it
            // (on Windows, which cannot watch for that alone, until the end).
#ifdef _WIN32
            while (!m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
#else
            // Wakes every 50 ms to look at m_stopping. A poll result other than 0, be it the
            // client's hang-up or an error, ends the wait.
            pollfd watch{static_cast<int>(fd), POLLRDHUP, 0};
            while (!m_stopping && ::poll(&watch, 1, 50) == 0) {
            }
#endif
            return;
        }
        while (pending.size() < total) {
            const long n = socket.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        // An index rather than a reference, since other connections may grow the vector and move
        // its elements.
        std::size_t recorded;
        {
            std::lock_guard lock(m_mutex);
            // A body cut short is recorded too, with what arrived, and the connection then ends
            // without an answer.
            m_requests.push_back(
                {pending.substr(0, std::min(total, pending.size())), connection, {}});
            recorded = m_requests.size() - 1;
        }
        if (pending.size() < total)
            return;
        pending.erase(0, total);
        if (reply.act == Reply::Act::Stall) {
            // Ends when the client hangs up or the destructor shuts the socket down.
            while (socket.read(buffer, sizeof buffer) > 0) {
            }
            return;
        }
        // Recorded before the last byte goes, so no client can act on an answer
        // that the record does not show yet; taken back when that byte cannot go.
        const auto answered = [&](const std::string& bytes) {
            std::lock_guard lock(m_mutex);
            m_requests[recorded].answer = bytes;
        };
        if (reply.byteGap.count() == 0) {
            answered(reply.bytes);
            if (!socket.write(reply.bytes)) {
                answered({});
                return;
            }
            continue;
        }
        // The answer is noted just before the final byte. For 100 bytes that is at index 99, after
        // 99 gaps.
        for (std::size_t at = 0; at < reply.bytes.size(); ++at) {
            if (at > 0)
                std::this_thread::sleep_for(reply.byteGap);
            if (at + 1 == reply.bytes.size())
                answered(reply.bytes);
            // Checking the flag for each byte keeps a slow answer from holding up the destructor
            // for its full length.
            if (m_stopping || !socket.write(reply.bytes.substr(at, 1))) {
                answered({});
                return;
            }
        }
    }
}

} // namespace upload_test
