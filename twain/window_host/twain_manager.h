// The window-hosted source manager: the application window as the DSM's
// parent, a hook on it that offers each of its messages to the enabled
// sources, a 100 ms timer that keeps messages coming while a source is
// enabled, the source chooser dialog and the image events as QImage.
#pragma once

#include "twain/core/source_manager.h"
#include "twain/window_host/application_window.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>

namespace twain {

// Image is valid only while the handler runs (it shares the page's pixels);
// a handler that keeps the picture copies it. Not raised while the manager's
// OnBitmapAcquired is set: that one gets the page then.
using TImageAcquired =
    std::function<void(TCustomTwainManager* Sender, int Index, const QImage& Image, bool& Cancel)>;
using TTransferProgress = std::function<void(TCustomTwainManager* Sender, int Index,
                                             TW_HANDLE BitmapHandle, int RowsDone, int LastRow)>;

class TTwainManager : public TCustomTwainManager
{
public:
    // Needs the Qt application object: its window becomes WindowHandle.
    TTwainManager();
    ~TTwainManager() override;

    TImageAcquired OnImageAcquired;
    TTransferProgress OnTransferProgress;

    // Interval 100 ms, disabled when made; null once the destructor has run.
    QTimer* EventTimer() const { return m_eventTimer.get(); }

    void Initialize() override;
    void Finalize() override;
    void StartEventTimer() override;
    void StopEventTimer() override;
    std::int32_t RunSourceChooser() override;
    void* SourceUIParent() override;
    void DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                         bool& Cancel) override;
    void DoTransferProgress(TTwainSource* Source, int Index, TW_HANDLE Bitmap, int RowsDone,
                            int LastRow) override;

    // Sends WM_USER to WindowHandle and waits until it is handled.
    void EventTimerTick();
    // Offers one message of the application window to the open and enabled
    // sources; true (result 0) when one took it.
    bool HookMessage(WindowMessage& Message);

private:
    WindowHook m_hook;
    std::unique_ptr<QTimer> m_eventTimer;
};

} // namespace twain
