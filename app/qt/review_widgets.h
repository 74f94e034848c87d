// The two pieces of window that page review shows: the rotation panel's place
// and the deletion question.
#pragma once

#include <functional>

class QWidget;

namespace app::qt {

// The question's texts.
inline constexpr char kDeleteQuestion[] = "¿Desea eliminar la imagen actual?";
inline constexpr char kDeleteCaption[] = "Atención";

// Moves `panel` (a child of the picture area) so that its left edge is at half
// the window's outer width minus half its own width, its top at half the
// window's outer height minus half its own height, in its parent's coordinates.
void placeRotationPanel(const QWidget& window, QWidget& panel);

// Asks the deletion question in a modal box (question icon, Yes and No) over
// `parent`; true only when Yes was pressed.
bool askDeleteCurrentPage(QWidget* parent);

// Runs `handler` on each left-button click (press and release inside) on a
// widget that has no click signal of its own, such as the trash icon.
void connectClick(QWidget& widget, std::function<void()> handler);

} // namespace app::qt
