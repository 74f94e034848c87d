// The preview picture: the page scaled to fit the control, enlarged or
// reduced, keeping its aspect ratio, and centred. A click is reported.
#pragma once

#include <QImage>
#include <QWidget>

namespace app::qt {

class TImageHolder : public QWidget
{
    Q_OBJECT
public:
    explicit TImageHolder(QWidget* parent = nullptr);

    void setPicture(QImage image);
    void clear();
    bool isEmpty() const { return m_image.isNull(); }
    const QImage& picture() const { return m_image; }

    // Where the picture is drawn inside the control (empty when there is none).
    QRect pictureRect() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
};

} // namespace app::qt
