// The preview picture: the page scaled to fit the control, enlarged or
// reduced, keeping its aspect ratio, and centred. A click is reported.
// The page is scaled once with area averaging and the copy kept until the
// page or the size changes: drawn straight, a 300 dpi page at a fifth of its
// size loses thin strokes to sampling (moiré on SANE's test pattern).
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
    // The copy drawn by the last paint (null before one, or without a page).
    const QImage& scaledPicture() const { return m_scaled; }

    // Where the picture is drawn inside the control (empty when there is none).
    QRect pictureRect() const;

    // The picture's size once drawn, in device pixels (empty without one).
    QSize drawnSize() const;

signals:
    void clicked();
    // A resize made the picture shown smaller than where it is drawn: a
    // sharper one is wanted.
    void outgrown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    QImage m_scaled;
};

} // namespace app::qt
