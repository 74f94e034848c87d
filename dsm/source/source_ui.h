// The source's windows as the DSM sees them, without Qt: the settings window
// and the progress window of a page read. They live in a library of their
// own (dsm/ui) that is loaded only when a window is really shown, so a scan
// without a window never loads Qt.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/source/scan_choices.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dsm {

struct LabelledValue
{
    std::string value;
    std::string label; // Spanish
};

struct SourceWindowSource
{
    LabelledValue source;
    bool feeder = false;
    std::vector<LabelledValue> paperSizes; // the whole area first
};

// Everything the settings window shows, already in Spanish.
struct SourceWindowModel
{
    std::string title;
    std::vector<SourceWindowSource> sources;
    std::vector<LabelledValue> modes;
    std::vector<int> resolutions;
    std::optional<NumberRange> brightness;
    std::optional<NumberRange> contrast;
    ScanChoices current;
};

class SourceWindowHandle
{
public:
    // Closes the window without counting it as "Cancelar".
    virtual ~SourceWindowHandle() = default;
};

class SourceUi
{
public:
    virtual ~SourceUi() = default;

    // A QApplication lives and this is its thread.
    virtual bool available() = 0;

    // The window that asks for a scan now: the one `parentHandle` names or
    // the application's active window, as a handle that the calls below
    // take as their parent later, when another window may be active.
    virtual void* askingWindow(void* parentHandle) = 0;

    // Shows the settings window centred over the window that asked for it
    // (`parentHandle`, or the application's active window). "Escanear" calls
    // onScan with the choices, "Cancelar" or closing it onCancel; both on
    // this thread, from its event loop.
    virtual std::unique_ptr<SourceWindowHandle>
    showSourceWindow(const SourceWindowModel& model, void* parentHandle,
                     std::function<void(const ScanChoices&)> onScan,
                     std::function<void()> onCancel) = 0;

    // Runs `work` (which must not throw) on a worker thread to its end while
    // a progress window shows `percent` (0..100) with "Cancelar", centred like
    // the settings window, from `showAfter` on (a short wait shows nothing).
    // "Cancelar" or closing the window calls onCancel on this thread, at once,
    // while `work` may still block. False when the application's event loop
    // was ended meanwhile (the program is ending): onCancel was called then
    // too, and the work ran to its end before this returned.
    virtual bool runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                                 const std::function<void()>& onCancel, void* parentHandle,
                                 std::chrono::milliseconds showAfter) = 0;

    // An error box over the asking window, with "Aceptar"; returns when it
    // is closed (at once when the program is ending).
    virtual void showError(const std::string& title, const std::string& text,
                           void* parentHandle) = 0;
};

// The windows when the calling thread can show them: null in a process
// without Qt Widgets, without an application object, or off its thread.
SourceUi* sourceUi();

} // namespace dsm
