#include "app/qt/review_widgets.h"

#include <QEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>

namespace app::qt {

namespace {

class ClickFilter : public QObject
{
public:
    ClickFilter(QWidget& widget, std::function<void()> handler)
        : QObject(&widget), m_handler(std::move(handler))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* widget = static_cast<QWidget*>(watched);
            if (mouse->button() == Qt::LeftButton &&
                widget->rect().contains(mouse->position().toPoint()))
                m_handler();
        }
        return false;
    }

private:
    std::function<void()> m_handler;
};

} // namespace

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

} // namespace app::qt

namespace app::qt {

void connectClick(QWidget& widget, std::function<void()> handler)
{
    new ClickFilter(widget, std::move(handler)); // owned by the widget
}

} // namespace app::qt
