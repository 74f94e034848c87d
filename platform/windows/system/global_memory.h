// The Windows side of platform/system/global_memory.h: the system's own global
// memory handles (GlobalAlloc with GMEM_MOVEABLE), the kind the DSM and every
// data source allocate and free. A handle is not an address: lock it first.
#pragma once

#include <cstddef>

namespace platform {

// A zero-filled movable block of `size` bytes; nullptr when memory is short.
void* globalAlloc(std::size_t size);
// As globalAlloc, but the payload is left as the heap gives it.
void* globalAllocUncleared(std::size_t size);
// True for a live global memory handle.
bool globalIsValid(void* handle);
// The payload size (the system may round it up); 0 for a null or dead handle.
std::size_t globalSize(void* handle);
// The payload address while locked; nullptr for a null or dead handle.
void* globalLock(void* handle);
// Undoes one lock; false for a null or dead handle.
bool globalUnlock(void* handle);
// Releases the block; null handles are ignored.
void globalFree(void* handle);

} // namespace platform
