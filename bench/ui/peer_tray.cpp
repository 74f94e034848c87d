// The smallest tray program Qt allows: a hidden window and a tray icon with a
// menu. The idle scan station is measured against it.
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    QWidget window;
    window.resize(543, 510);
    QMenu menu;
    menu.addAction(QStringLiteral("Cerrar"), &application, &QApplication::quit);
    QSystemTrayIcon tray(application.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setToolTip(QStringLiteral("peer"));
    tray.setContextMenu(&menu);
    tray.show();
    return application.exec();
}
