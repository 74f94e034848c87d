// Where the source's windows go: over the window that asked for them.
#pragma once

class QWidget;

namespace dsm::ui {

// The top-level widget whose address or native id is `handle`; otherwise the
// application's active window. A handle is matched, never dereferenced.
QWidget* askingWindow(void* handle);

// Moves the shown `window` so that its centre is the centre of `over` (or of
// the screen when there is none), inside the screen's available area.
void centreOver(QWidget& window, const QWidget* over);

} // namespace dsm::ui
