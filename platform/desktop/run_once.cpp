#include "platform/desktop/run_once.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr int kConnectMs = 1000;
// Only the one short request is expected; a caller that sends more is cut off.
constexpr std::size_t kLongestRequest = 64;

// The socket address of `path`; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray bytes = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

// Waits at most `ms` for `events` on `fd`.
bool waitFor(int fd, short events, int ms)
{
    pollfd entry{fd, events, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (entry.revents & events);
}

// Asks the instance listening at `path` to raise its window; gives up after a
// second without an answer.
void askToRaise(const QString& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        ((errno == EINPROGRESS || errno == EAGAIN) && waitFor(fd, POLLOUT, kConnectMs));
    if (connected && waitFor(fd, POLLOUT, kConnectMs))
        (void)::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
    ::close(fd);
}

} // namespace

// One connection to the listening socket, until its line is read.
struct RunOnce::Caller
{
    int fd = -1;
    QSocketNotifier* readable = nullptr; // a child of the RunOnce
    std::string received;
};

RunOnce::RunOnce(const QString& name, const QString& folder, QObject* parent)
    : QObject(parent), m_socketPath(folder + QLatin1Char('/') + name),
      m_lock(folder + QLatin1Char('/') + name + QStringLiteral(".lock"))
{
    // The holder is alive for as long as the program runs: only a dead holder's
    // lock may be taken over, never an old one.
    m_lock.setStaleLockTime(0);
}

RunOnce::~RunOnce()
{
    while (!m_callers.empty())
        closeCaller(m_callers.back().get());
    if (m_listener >= 0) {
        m_listening.reset();
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lock.isLocked())
        m_lock.unlock();
}

QString RunOnce::defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool RunOnce::acquire()
{
    if (m_lock.isLocked())
        return true;
    if (!m_lock.tryLock(0)) {
        askToRaise(m_socketPath);
        return false;
    }
    sockaddr_un address;
    if (!addressOf(m_socketPath, address))
        return true; // the one instance, only not reachable
    // A socket file left by a holder that died is ours to replace now.
    ::unlink(address.sun_path);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return true;
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(m_listener, 8) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return true;
    }
    m_listening = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
    connect(m_listening.get(), &QSocketNotifier::activated, this, &RunOnce::onNewConnection);
    return true;
}

void RunOnce::onNewConnection()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only this user's programs may ask (the socket file says so too).
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        auto caller = std::make_unique<Caller>();
        caller->fd = fd;
        caller->readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Caller* raw = caller.get();
        connect(caller->readable, &QSocketNotifier::activated, this,
                [this, raw] { onCallerReadable(raw); });
        m_callers.push_back(std::move(caller));
    }
}

void RunOnce::onCallerReadable(Caller* caller)
{
    char buffer[kLongestRequest + 1];
    const ssize_t count = ::recv(caller->fd, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count > 0)
        caller->received.append(buffer, static_cast<std::size_t>(count));
    const std::size_t end = caller->received.find('\n');
    if (end == std::string::npos && count > 0 && caller->received.size() <= kLongestRequest)
        return; // the rest of the line is still to come
    const bool raise = end != std::string::npos && caller->received.size() <= kLongestRequest &&
                       caller->received.compare(0, end + 1, kRaise) == 0;
    closeCaller(caller);
    if (raise)
        emit raiseRequested();
}

void RunOnce::closeCaller(Caller* caller)
{
    // It may be the notifier whose signal is being handled: it goes later.
    caller->readable->setEnabled(false);
    caller->readable->deleteLater();
    ::close(caller->fd);
    std::erase_if(m_callers, [caller](const auto& held) { return held.get() == caller; });
}

} // namespace platform
