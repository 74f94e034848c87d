// How a later start's knock arrives: the single-instance check of the second
// process brings this one's hidden application window forward (restored when
// minimized, else to the top), which this process sees as a change of that
// window's place in the window order, or as a restore.
#pragma once

#include "twain/window_host/win32/application_window.h"

namespace app::win32 {

// True for the application window message by which another instance asks
// this one to come forward.
bool isRaiseRequest(const twain::win32::WindowMessage& message);

} // namespace app::win32
