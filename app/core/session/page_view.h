// What the page store changes in the window: the preview and the controls that
// follow the page list. The session object implements it over the view.
#pragma once

#include <string>

namespace app {

class PageView
{
public:
    virtual ~PageView() = default;
    // Loads the page file into the preview; throws std::runtime_error when
    // unreadable, leaving the preview as it was.
    virtual void showPage(const std::string& path) = 0;
    virtual void clearPreview() = 0;
    virtual void setSaveEnabled(bool on) = 0;  // "Guardar >>" (Button1)
    virtual void setScanEnabled(bool on) = 0;  // "Escanear" (GoAcquire)
    virtual void setTrashVisible(bool on) = 0; // trash icon (Image1)
};

} // namespace app
