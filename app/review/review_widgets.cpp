#include "app/review/review_widgets.h"

#include <QMessageBox>
#include <QWidget>

namespace app::review {

void placeRotationPanel(const QWidget& window, QWidget& panel)
{
    // Outer size, frame included; integer halves truncate toward zero.
    const QRect outer = window.frameGeometry();
    panel.move(outer.width() / 2 - panel.width() / 2, outer.height() / 2 - panel.height() / 2);
}

bool askDeleteCurrentPage(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kDeleteCaption),
                    QString::fromUtf8(kDeleteQuestion), QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("DeleteQuestion"));
    return box.exec() == QMessageBox::Yes;
}

} // namespace app::review
