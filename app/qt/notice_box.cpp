#include "app/qt/notice_box.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace app::qt {

void showNoticeBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("NoticeBox"));
    // No owner: centred on the screen, not on the window.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

} // namespace app::qt
