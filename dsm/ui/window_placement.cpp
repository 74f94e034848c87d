#include "dsm/ui/window_placement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace dsm::ui {

QWidget* askingWindow(void* handle)
{
    if (handle) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (static_cast<void*>(widget) == handle)
                return widget;
            if (widget->internalWinId() != 0 &&
                reinterpret_cast<void*>(widget->internalWinId()) == handle)
                return widget;
        }
    }
    // The application hands its hidden application window; the window the
    // user clicked in is the active one.
    return QApplication::activeWindow();
}

void centreOver(QWidget& window, const QWidget* over)
{
    window.adjustSize();
    const QRect frame = window.frameGeometry();
    QScreen* screen = over && over->isVisible() ? over->screen() : window.screen();
    const QPoint centre = over && over->isVisible() ? over->frameGeometry().center()
                          : screen                  ? screen->availableGeometry().center()
                                                    : frame.center();
    QRect placed(QPoint(0, 0), frame.size());
    placed.moveCenter(centre);
    if (screen) {
        const QRect room = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), room.left(),
                                   std::max(room.left(), room.right() - placed.width() + 1)));
        placed.moveTop(std::clamp(placed.top(), room.top(),
                                  std::max(room.top(), room.bottom() - placed.height() + 1)));
    }
    window.move(placed.topLeft());
}

} // namespace dsm::ui
