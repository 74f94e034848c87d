// What page review needs from the window. The main window implements it;
// tests stand in for it with a recording window.
#pragma once

#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"

#include <string>

namespace app::review {

class ReviewView
{
public:
    virtual ~ReviewView() = default;
    virtual app::SessionStore& session() = 0;
    virtual app::HandlerGate& gate() = 0;
    virtual void setScanEnabled(bool on) = 0;  // "Escanear" (GoAcquire)
    virtual void setSaveEnabled(bool on) = 0;  // "Guardar >>" (Button1)
    virtual void setTrashVisible(bool on) = 0; // trash icon (Image1)
    // Loads the page file into the preview; throws std::runtime_error when unreadable.
    virtual void showPage(const std::string& path) = 0;
    virtual void clearPreview() = 0;

    // The "Rotando imagen..." panel: placed in the middle of the window, shown
    // and painted (pending messages processed once) before this returns.
    virtual void showRotationPanel() = 0;
    virtual void hideRotationPanel() = 0;
    virtual bool rotationPanelVisible() = 0;
    // The deletion question; true only for Yes.
    virtual bool confirmDeletion() = 0;
    // Whether a scan runs: from the click on "Escanear" until it ends the
    // current page need not be the page shown, so rotation and deletion wait.
    virtual bool acquisitionRunning() = 0;
};

} // namespace app::review
