// This thread's message loop for a test, turned as a window's would be.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace windows_test {

// Dispatches messages until `done()` holds or `limit` passes; answers done().
// States outside the message queue (files, other threads) are looked at again
// at least every 50 ms. The limit only keeps a hang from stalling the suite.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<long long>(50, left.count())),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

} // namespace windows_test
