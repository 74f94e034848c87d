// Console connect/disconnect of this desktop session, from logind over D-Bus:
// the session's Active property turning true is a connect, turning false a
// disconnect. Without logind (no system bus, no login1 service, a process
// outside any session) nothing is ever reported and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace platform {

class SessionNotifier : public QObject
{
    Q_OBJECT
public:
    enum Reason { ConsoleConnect = 1, ConsoleDisconnect = 2 };

    // Watches the logind session of process `pid` on `bus` (the system bus in
    // the program). Nothing is asked before start().
    SessionNotifier(QDBusConnection bus, quint32 pid, QObject* parent = nullptr);

    // Looks the session up without blocking; reports follow from the event loop.
    void start();

    // The session's object path once found, empty before or without logind.
    QString sessionPath() const { return m_sessionPath; }

signals:
    void sessionChange(int reason);
    // The lookup ended: watching (true) or no session to watch (false).
    void watching(bool on);

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    void watchSession(const QString& path);
    void readActive();
    void setActive(bool active);

    QDBusConnection m_bus;
    quint32 m_pid;
    QString m_sessionPath;
    std::optional<bool> m_active;
};

} // namespace platform
