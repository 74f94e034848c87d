// The pipe through which a backend's reader thread hands the picture to
// sane_read (the way of the backends built on sanei_thread, the test backend
// among them). A pipe holds 64 KiB: the reader stops every 64 KiB until
// sane_read has taken them, and every such turn is a wake-up of the other
// thread, costly on a loaded or virtual machine. A pipe widened to 1 MiB
// lets the reader run ahead and sane_read take large reads.
#pragma once

#include <vector>

namespace dsm {

// The file descriptors open in the process now, sorted.
std::vector<int> openDescriptors();

// Widens to `bytes` (where the system allows) every pipe whose two ends were
// both opened since `before`: the ones a backend made in the call between.
// Pipes opened earlier, or of which only one end is new, stay as they are.
void widenNewPipes(const std::vector<int>& before, int bytes);

} // namespace dsm
