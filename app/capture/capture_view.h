// What page capture needs from the window. The main window implements it;
// tests stand in for it with a recording window.
#pragma once

#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"

#include <string>

namespace app::capture {

class CaptureView
{
public:
    virtual ~CaptureView() = default;
    virtual app::SessionStore& session() = 0;
    virtual app::HandlerGate& gate() = 0;
    virtual void setScanEnabled(bool on) = 0;  // "Escanear" (GoAcquire)
    virtual void setSaveEnabled(bool on) = 0;  // "Guardar >>" (Button1)
    virtual void setTrashVisible(bool on) = 0; // trash icon (Image1)
    // Loads the page file into the preview; throws std::runtime_error when unreadable.
    virtual void showPage(const std::string& path) = 0;
    // Paints the preview now: pages arrive inside one message, the event loop
    // does not run between them.
    virtual void repaintPreview() = 0;
    virtual bool showSourceInterface() = 0;  // "Mostrar interfaz" (CheckBox1) ticked
    virtual bool chooseSourceEachTime() = 0; // "Seleccionar disp." (CheckBox2) ticked
    // Modal box without icon, one OK button, centred on the screen, captioned
    // with the application title.
    virtual void showNotice(const std::string& text) = 0;
};

} // namespace app::capture
