#include "platform/desktop/tray_icon.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace platform {

namespace {
// The name a StatusNotifier tray host takes on the session bus; a host that
// restarts takes it again, and every item must register anew.
constexpr auto kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
constexpr int kHostPollMs = 2000;
} // namespace

TrayIcon::TrayIcon(QWidget& window, QObject* parent)
    : QObject(parent), m_window(window), m_tray(this)
{
    connect(&m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);

    // XEmbed hosts announce themselves through the tray manager selection, which
    // Qt follows; a StatusNotifier host coming back is seen on the session bus.
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kStatusNotifierWatcher),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayIcon::trayHostRestarted);

    // A host that appears after start-up (or returns under another name) is seen
    // by asking now and then; cheap, and there is no signal for it.
    m_hostSeen = trayHostAvailable();
    m_hostPoll.setInterval(kHostPollMs);
    connect(&m_hostPoll, &QTimer::timeout, this, &TrayIcon::pollTrayHost);
}

TrayIcon::~TrayIcon()
{
    m_window.removeEventFilter(this);
    m_tray.hide();
}

void TrayIcon::setIcon(const QIcon& icon)
{
    m_tray.setIcon(icon);
}

void TrayIcon::setHint(const QString& hint)
{
    m_tray.setToolTip(hint);
}

void TrayIcon::setMenu(QMenu* menu)
{
    m_tray.setContextMenu(menu);
}

void TrayIcon::show()
{
    m_shown = true;
    m_tray.show();
    m_hostPoll.start();
}

void TrayIcon::setMinimizeToTray(bool on)
{
    if (on == m_minimizeToTray)
        return;
    m_minimizeToTray = on;
    if (on)
        m_window.installEventFilter(this);
    else
        m_window.removeEventFilter(this);
}

void TrayIcon::RestoreFromTray()
{
    const Qt::WindowStates state = m_window.windowState();
    if (state & Qt::WindowMinimized)
        m_window.setWindowState(state & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void TrayIcon::HideToTray()
{
    m_window.hide();
}

bool TrayIcon::trayHostAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::trayHostRestarted()
{
    if (!m_shown)
        return;
    m_tray.hide();
    m_tray.show();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::WindowStateChange &&
        m_window.isMinimized() && m_window.isVisible()) {
        // Hiding from inside the state change confuses some window managers;
        // do it once the change has been handled.
        QTimer::singleShot(0, this, [this] {
            if (m_window.isMinimized())
                HideToTray();
        });
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        emit doubleClicked();
}

void TrayIcon::pollTrayHost()
{
    const bool available = trayHostAvailable();
    if (available && !m_hostSeen)
        trayHostRestarted();
    m_hostSeen = available;
}

} // namespace platform
