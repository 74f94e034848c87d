// Resource numbers shared by VeltorScanner.rc and the code (the .rc is read by
// windres, so plain defines).
#pragma once

#define VELTOR_ICON_APPLICATION 1 // the program's icon: title bar, taskbar, tray
#define VELTOR_ICON_TRASH 2       // the trash icon under the preview
