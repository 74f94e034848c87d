// The plain notice box of page capture.
#pragma once

class QString;

namespace app::qt {

// Modal box without icon, one OK button, centred on the screen under the mouse.
void showNoticeBox(const QString& caption, const QString& text);

} // namespace app::qt
