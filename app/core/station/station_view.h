// The one view of the scan station: everything the core asks of a window shell
// (the Qt window on Linux, a Win32 window on Windows). Plain C++ types only; a
// shell draws, asks the user and forwards clicks, and holds no session logic.
// Called on the main thread only.
#pragma once

#include "app/core/imaging/preview_picture.h"
#include "app/core/imaging/rgb_image.h"
#include "app/core/settings/settings.h"

#include <string>

namespace app {

class StationView
{
public:
    virtual ~StationView() = default;

    // --- the window and the tray ---
    virtual void setCaption(const std::string& caption) = 0;
    // Shows the window in its normal state and brings it to the foreground;
    // centred on the screen the first time, later where it was.
    virtual void restoreFromTray() = 0;
    // Hides the window; the tray icon stays.
    virtual void hideToTray() = 0;
    virtual bool windowShown() const = 0;
    // The close handling let a quit go on: the program ends.
    virtual void endApplication() = 0;

    // Where "Guardar >>" sends the pages (scheme, host and port only), shown
    // while a session is open; "" hides it. `changed`: a /scan of the open
    // session has just named another destination, to be shown so it is noticed.
    virtual void showDestination(const std::string& text, bool changed) = 0;

    // "3 / 10" beside the title: the page shown (from 1) and how many there
    // are; a count of 0 hides it.
    virtual void showPageIndicator(int page, int count) = 0;

    // --- the preview ---
    // Shows the page scaled to fit, and paints it at once (pages arrive while
    // the event loop is not turning).
    virtual void showPicture(const RgbImage& page) = 0;
    virtual void clearPreview() = 0;
    // Device pixels of the area showPicture draws in: the pages of a scan are
    // shown in copies made for it, off the window's thread. Empty when not
    // known (the copies are then as sharp as a large screen needs).
    virtual PixelSize previewArea() const { return {}; }
    virtual void setTrashVisible(bool on) = 0; // trash icon (Image1)
    // "Rotando imagen...": placed in the middle of the window and painted
    // before this returns.
    virtual void showRotationPanel() = 0;
    virtual void hideRotationPanel() = 0;

    // --- the button bar ---
    virtual void setScanEnabled(bool on) = 0; // "Escanear" (GoAcquire)
    virtual void setSaveEnabled(bool on) = 0; // "Guardar >>" (Button1)
    // "Enviando página k de n" and the bar; (0, 0) hides them.
    virtual void showProgress(int page, int count) = 0;
    // "Cancelar" beside the progress, shown while pages are being sent.
    virtual void showUploadCancel(bool shown) = 0;
    // The two check boxes hold the live options.
    virtual settings::Options options() const = 0;
    virtual void setOptions(const settings::Options& options) = 0;

    // --- boxes ---
    // "¿Desea eliminar la imagen actual?"; true only for Yes.
    virtual bool confirmDeletion() = 0;
    // A plain box without icon, captioned with the application title.
    virtual void showNotice(const std::string& text) = 0;
    // The error box, for failures the core reports itself.
    virtual void showError(const std::string& message) = 0;

    // --- the scanner ---
    // Closes the windows the scanner's driver shows over this one (its
    // settings, its progress), as if the clerk closed them: the driver ends
    // what it does, however it hangs.
    virtual void closeScannerWindows() = 0;
};

} // namespace app
