// The tray icon of the main window over QSystemTrayIcon: icon, hint, menu,
// double-click, minimize-to-tray, and the two operations the window uses.
// Works with no tray host: the icon is then simply not seen, and the window is
// still shown and hidden by RestoreFromTray()/HideToTray().
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

class QMenu;
class QWidget;

namespace platform {

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // `window` is the main window the icon stands for; it must outlive the icon.
    explicit TrayIcon(QWidget& window, QObject* parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QIcon& icon);
    void setHint(const QString& hint);
    void setMenu(QMenu* menu); // not owned
    QString hint() const { return m_tray.toolTip(); }

    // Puts the icon into the notification area for the life of this object.
    void show();

    // Minimizing the window hides it to the tray instead of leaving it minimized.
    void setMinimizeToTray(bool on);

    // Shows the window in its normal state and makes it the active window.
    void RestoreFromTray();
    // Hides the window; the icon stays.
    void HideToTray();

    bool trayHostAvailable() const;

public slots:
    // The tray host came (back): adds the icon again.
    void trayHostRestarted();

signals:
    void doubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void pollTrayHost();

    QWidget& m_window;
    QSystemTrayIcon m_tray;
    QTimer m_hostPoll;
    bool m_shown = false;
    bool m_minimizeToTray = false;
    bool m_hostSeen = false;
};

} // namespace platform
