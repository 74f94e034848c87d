#include "platform/desktop/run_once.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace platform {

namespace {
constexpr char kRaise[] = "raise\n";
constexpr int kConnectMs = 1000;
} // namespace

RunOnce::RunOnce(const QString& name, const QString& folder, QObject* parent)
    : QObject(parent), m_socketPath(folder + QLatin1Char('/') + name),
      m_lock(folder + QLatin1Char('/') + name + QStringLiteral(".lock"))
{
    // The holder is alive for as long as the program runs: only a dead holder's
    // lock may be taken over, never an old one.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, &RunOnce::onNewConnection);
}

RunOnce::~RunOnce()
{
    m_server.close();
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
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(kConnectMs)) {
            socket.write(kRaise, sizeof(kRaise) - 1);
            socket.waitForBytesWritten(kConnectMs);
            socket.disconnectFromServer();
        }
        return false;
    }
    // A socket file left by a holder that died is ours to replace now.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_socketPath);
    return true;
}

void RunOnce::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short request is expected; anything else is ignored.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            socket->disconnectFromServer();
            if (line == kRaise)
                emit raiseRequested();
        });
    }
}

} // namespace platform
