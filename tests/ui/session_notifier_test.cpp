// Desktop-session notifications against a stand-in logind on a private bus
// (the real logind cannot be made to switch sessions from a test).
#include "platform/desktop/session_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// GetSessionByPID returns this path, the fake session is registered at it and announce() sends its
// signals from it, so the three must stay the same string.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

// Stands for one login session. The class info makes Qt export the property under logind's
// interface name, and each remote read of Active calls active(), so m_reads counts the reads that
// reached the service.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
public:
    bool active() const
    {
        ++m_reads;
        return m_active;
    }
    bool m_active = true;
    mutable int m_reads = 0; // of Active, each answered before a later signal of ours
};

class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // The one pid that has a session. Each test sets it before start(), and any other pid gets the
    // NoSessionForPID error.
    quint32 knownPid = 0;
public slots:
    // Qt fills in the trailing QDBusMessage itself. It is not part of the D-Bus signature, so
    // callers pass the pid alone.
    QDBusObjectPath GetSessionByPID(uint pid, const QDBusMessage& message)
    {
        if (pid != knownPid) {
            // Turns off the automatic reply, so the error sent next is the only answer and the
            // empty path returned below is ignored.
            message.setDelayedReply(true);
            QDBusConnection(m_connectionName)
                .send(message.createErrorReply("org.freedesktop.login1.NoSessionForPID",
                                               "no session"));
            return {};
        }
        return QDBusObjectPath(kSessionPath);
    }

public:
    // QDBusConnection(name) looks up an existing connection, so this must name the one the manager
    // is registered on before a lookup can fail.
    QString m_connectionName;
};

// Runs a dbus-daemon for the lifetime of one test. An empty address() means that it could not be
// started, and SetUp then skips the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return;
        // Without forking, the daemon stays our child and kill() reaches it. It prints its address
        // on standard output, where readLine() picks it up.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(5000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

class SessionNotifierTest : public ::testing::Test
{
protected:
    PrivateBus bus;
    FakeSession session;
    FakeManager manager;

    void SetUp() override
    {
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
        // The fake service and the notifier use two separately named connections, so their
        // messages really cross the bus.
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "fake-logind");
        ASSERT_TRUE(service.isConnected());
        manager.m_connectionName = "fake-logind";
        ASSERT_TRUE(service.registerObject("/org/freedesktop/login1", &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            service.registerObject(kSessionPath, &session, QDBusConnection::ExportAllProperties));
        // The name is claimed last: whoever finds the service on the bus also finds both objects.
        ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
    }

    void TearDown() override
    {
        // Qt keeps connections by name. Left in place, the next test's connectToBus would get back
        // the old connection, whose daemon is gone.
        QDBusConnection::disconnectFromBus("fake-logind");
        QDBusConnection::disconnectFromBus("client");
    }

    // Sends PropertiesChanged in either of its two forms: with the new value, or with only the
    // name of the property in the invalidated list.
    void announce(bool active, bool withValue)
    {
        // Set before the signal goes out, so a client that reads the property back gets the
        // announced value.
        session.m_active = active;
        QDBusMessage signal = QDBusMessage::createSignal(
            kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        QVariantMap changed;
        QStringList invalidated;
        if (withValue)
            changed.insert("Active", active);
        else
            invalidated << "Active";
        signal << QString("org.freedesktop.login1.Session") << changed << invalidated;
        QDBusConnection("fake-logind").send(signal);
    }
};

TEST_F(SessionNotifierTest, ActiveTurningFalseThenTrueIsDisconnectThenConnect)
{
    manager.knownPid = 4242;
    platform::SessionNotifier notifier(QDBusConnection::connectToBus(bus.address(), "client"),
                                       4242);
    // Both spies are attached before start(), so that no early signal is missed.
    QSignalSpy watching(&notifier, &platform::SessionNotifier::watching);
    QSignalSpy changes(&notifier, &platform::SessionNotifier::sessionChange);
    notifier.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watching.count() == 1; }, 5000));
    EXPECT_TRUE(watching[0][0].toBool());
    EXPECT_EQ(notifier.sessionPath(), kSessionPath);

    // The starting value (active) is read, not reported; a report of it, or of
    // the repeated value, would stand before the last change below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.m_reads == 1; }, 5000));
    announce(false, true);
    // Waiting for at least one, not exactly one, lets a surplus report show up in the final
    // comparison instead of as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() >= 1; }, 5000));
    announce(false, true); // no change, no report
    announce(true, false); // only invalidated: the value is read back
    // The read-back must finish before the next announce() sets the value to false, or it would
    // return false and the connect would be lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() >= 2; }, 5000));
    announce(false, true); // the last change, after which nothing else may come
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() >= 3; }, 5000));
    std::vector<int> reported;
    for (const QList<QVariant>& change : changes)
        reported.push_back(change[0].toInt());
    EXPECT_EQ(reported, (std::vector<int>{platform::SessionNotifier::ConsoleDisconnect,
                                          platform::SessionNotifier::ConsoleConnect,
                                          platform::SessionNotifier::ConsoleDisconnect}));
}

TEST_F(SessionNotifierTest, NoSessionOrNoLogindMeansNoNotifications)
{
    // The notifier asks for 4242, which differs from 1, so the manager answers with the error.
    manager.knownPid = 1; // this process is in no session
    platform::SessionNotifier outside(QDBusConnection::connectToBus(bus.address(), "client"), 4242);
    QSignalSpy watching(&outside, &platform::SessionNotifier::watching);
    outside.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watching.count() == 1; }, 5000));
    EXPECT_FALSE(watching[0][0].toBool());

    platform::SessionNotifier noBus(QDBusConnection(QStringLiteral("never-connected")), 4242);
    QSignalSpy noBusWatching(&noBus, &platform::SessionNotifier::watching);
    noBus.start();
    // Checked without waiting: with no bus connection, start() must report false before it
    // returns.
    ASSERT_EQ(noBusWatching.count(), 1);
    EXPECT_FALSE(noBusWatching[0][0].toBool());
}

} // namespace

#include "session_notifier_test.moc"
