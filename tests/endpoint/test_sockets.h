// Plain sockets for the tests' own clients and listeners, over the POSIX
// socket functions or Winsock.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>

namespace test_sockets {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNone = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;

inline Socket open(int family)
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(family, SOCK_STREAM, 0) : kNone;
}

inline void close(Socket socket)
{
    ::closesocket(socket);
}

inline void setReceiveTimeout(Socket socket, std::chrono::seconds timeout)
{
    const DWORD ms = static_cast<DWORD>(timeout.count() * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

inline bool interrupted()
{
    return WSAGetLastError() == WSAEINTR;
}

inline bool timedOut()
{
    return WSAGetLastError() == WSAETIMEDOUT;
}

inline void setNonBlocking(Socket socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

inline bool waitWritable(Socket socket, int ms)
{
    WSAPOLLFD watch{socket, POLLWRNORM, 0};
    return ::WSAPoll(&watch, 1, ms) == 1;
}
#else
using Socket = int;
inline const Socket kNone = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;

inline Socket open(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

inline void close(Socket socket)
{
    ::close(socket);
}

inline void setReceiveTimeout(Socket socket, std::chrono::seconds timeout)
{
    timeval value{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

inline bool interrupted()
{
    return errno == EINTR;
}

inline bool timedOut()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

inline void setNonBlocking(Socket socket)
{
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

inline bool waitWritable(Socket socket, int ms)
{
    pollfd watch{socket, POLLOUT, 0};
    return ::poll(&watch, 1, ms) == 1;
}
#endif

} // namespace test_sockets
