#include "app/qt/image_holder.h"

#include <QMouseEvent>
#include <QPainter>

namespace app::qt {

TImageHolder::TImageHolder(QWidget* parent) : QWidget(parent) {}

void TImageHolder::setPicture(QImage image)
{
    m_image = std::move(image);
    m_scaled = QImage();
    update();
}

void TImageHolder::clear()
{
    m_image = QImage();
    m_scaled = QImage();
    update();
}

QRect TImageHolder::pictureRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QSize TImageHolder::drawnSize() const
{
    // In device pixels, so a scaled desktop draws the copy one to one.
    return (QSizeF(pictureRect().size()) * devicePixelRatioF()).toSize();
}

void TImageHolder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize drawn = drawnSize();
    if (!m_image.isNull() && (drawn.width() > m_image.width() || drawn.height() > m_image.height()))
        emit outgrown();
}

void TImageHolder::paintEvent(QPaintEvent*)
{
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = drawnSize();
    if (m_scaled.size() != pixels) {
        m_scaled = m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawImage(target.topLeft(), m_scaled);
}

void TImageHolder::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

} // namespace app::qt
