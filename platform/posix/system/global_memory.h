// The POSIX side of platform/system/global_memory.h: a handle points at the
// payload; the 16 bytes before it hold the payload size and a magic word, so
// the size travels with the block across the DSM boundary. Header-only: our
// DSM and the application share it, and both allocate from the same C heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace detail {
constexpr std::uint64_t kGlobalMagic = 0x564C54524D454D31ull; // "VLTRMEM1"
struct GlobalHeader
{
    std::uint64_t size;
    std::uint64_t magic;
};
static_assert(sizeof(GlobalHeader) == 16);

inline GlobalHeader* headerOf(void* handle)
{
    return reinterpret_cast<GlobalHeader*>(static_cast<unsigned char*>(handle) -
                                           sizeof(GlobalHeader));
}

inline void* finishBlock(unsigned char* raw, std::size_t size)
{
    auto* header = reinterpret_cast<GlobalHeader*>(raw);
    header->size = size;
    header->magic = kGlobalMagic;
    return raw + sizeof(GlobalHeader);
}
} // namespace detail

// Allocates a zero-filled block of `size` bytes; nullptr when memory is short.
inline void* globalAlloc(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(detail::GlobalHeader))
        return nullptr;
    auto* raw = static_cast<unsigned char*>(std::calloc(1, sizeof(detail::GlobalHeader) + size));
    if (!raw)
        return nullptr;
    return detail::finishBlock(raw, size);
}

// As globalAlloc, but the payload is left as the heap gives it: for a caller
// that writes every byte itself (a whole bitmap), which saves clearing it first.
inline void* globalAllocUncleared(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(detail::GlobalHeader))
        return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(sizeof(detail::GlobalHeader) + size));
    if (!raw)
        return nullptr;
    return detail::finishBlock(raw, size);
}

// True for a live handle made by globalAlloc or globalAllocUncleared.
inline bool globalIsValid(void* handle)
{
    return handle && detail::headerOf(handle)->magic == detail::kGlobalMagic;
}

// The payload size; 0 for a null or foreign handle.
inline std::size_t globalSize(void* handle)
{
    return globalIsValid(handle) ? static_cast<std::size_t>(detail::headerOf(handle)->size) : 0;
}

// Lock gives the payload address, which is the handle itself.
inline void* globalLock(void* handle)
{
    return globalIsValid(handle) ? handle : nullptr;
}
inline bool globalUnlock(void* handle)
{
    return globalIsValid(handle);
}

// Releases the whole block; null and foreign handles are ignored.
inline void globalFree(void* handle)
{
    if (!globalIsValid(handle))
        return;
    auto* header = detail::headerOf(handle);
    header->magic = 0;
    std::free(header);
}

} // namespace platform
