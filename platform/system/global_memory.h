// Movable memory handles as a TWAIN data source hands them over (native DIBs,
// capability containers): allocate, lock for the address, unlock, size, free.
// Whoever writes or reads a block locks it first; only the POSIX side answers
// the handle itself as the address.
#pragma once

#ifdef _WIN32
#include "platform/windows/system/global_memory.h"
#else
#include "platform/posix/system/global_memory.h"
#endif
