#include "platform/desktop/session_notifier.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

SessionNotifier::SessionNotifier(QDBusConnection bus, quint32 pid, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_pid(pid)
{
}

void SessionNotifier::start()
{
    if (!m_bus.isConnected()) {
        emit watching(false);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, "GetSessionByPID");
    call << m_pid;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError() || reply.value().path().isEmpty()) {
            emit watching(false);
            return;
        }
        watchSession(reply.value().path());
    });
}

void SessionNotifier::watchSession(const QString& path)
{
    m_sessionPath = path;
    const bool ok =
        m_bus.connect(kService, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    emit watching(ok);
    if (ok)
        readActive();
}

void SessionNotifier::readActive()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, m_sessionPath, kProperties, "Get");
    call << kSession << QStringLiteral("Active");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            setActive(reply.value().variant().toBool());
    });
}

void SessionNotifier::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                          const QStringList& invalidated)
{
    if (interface != kSession)
        return;
    if (auto it = changed.find(QStringLiteral("Active")); it != changed.end())
        setActive(it->toBool());
    else if (invalidated.contains(QStringLiteral("Active")))
        readActive();
}

void SessionNotifier::setActive(bool active)
{
    // The first value read only sets the starting point; a change is reported.
    const bool report = m_active.has_value() && *m_active != active;
    m_active = active;
    if (report)
        emit sessionChange(active ? ConsoleConnect : ConsoleDisconnect);
}

} // namespace platform
