// While a page is read: the read runs on a worker thread and the calling
// (user-interface) thread shows a small progress window with "Cancelar" and
// keeps the screen alive.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace dsm::ui {

// See SourceUi::runWithProgress.
bool runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                     const std::function<void()>& onCancel, void* parentHandle,
                     std::chrono::milliseconds showAfter);

} // namespace dsm::ui
