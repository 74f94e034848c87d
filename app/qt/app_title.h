// The application title and the error box's text, both fixed by rule.
#pragma once

#include <QString>

namespace app::qt {

// From the executable's path: the folder is dropped, everything from the first
// "." on is dropped, and every character after the first is lower-cased
// ("/opt/x/ZozaVozu.Beta" gives "Zozavozu").
QString applicationTitleFromPath(const QString& executablePath);

// The error box shows the message with a "." appended when its last character's
// code is above that of ".".
QString errorBoxText(const QString& message);

} // namespace app::qt
