#include "app/win32/other_instance.h"

namespace app::win32 {

bool isRaiseRequest(const twain::win32::WindowMessage& message)
{
    if (message.message == WM_SIZE)
        return message.wParam == SIZE_RESTORED;
    if (message.message != WM_WINDOWPOSCHANGED)
        return false;
    // The window is never shown, moved or sized by this process: a change of
    // order is the other instance's.
    const auto* place = reinterpret_cast<const WINDOWPOS*>(message.lParam);
    return place && !(place->flags & SWP_NOZORDER);
}

} // namespace app::win32
