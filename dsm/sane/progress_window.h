// While a page is read: the read runs on a worker thread and the calling
// (user-interface) thread shows a small progress window with "Cancelar" and
// keeps the screen alive. Without a QApplication on the calling thread the
// work simply runs there.
#pragma once

#include <atomic>
#include <functional>

class QWidget;

namespace dsm {

// True when this thread can show the source's windows.
bool canShowWindows();

// The top-level widget whose address or native id is `handle`, if any: a
// window handle from the application is matched, never dereferenced.
QWidget* widgetForHandle(void* handle);

// Runs `work` (which must not throw) to its end. "Cancelar" or closing the
// window sets `cancel`; `percent` (0..100) is shown as it changes.
void runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                     std::atomic<bool>& cancel, void* parentHandle);

} // namespace dsm
