// The bytes of a global memory block for a test to read or write, locked while
// the view lives. On Windows a handle is not its address, so tests go through
// this as the layer does.
#pragma once

#include "platform/system/global_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fakes {

class LockedBlock
{
public:
    explicit LockedBlock(void* handle)
        : m_handle(handle), m_bytes(static_cast<std::uint8_t*>(platform::globalLock(handle)))
    {
    }
    ~LockedBlock()
    {
        if (m_bytes)
            platform::globalUnlock(m_handle);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    std::uint8_t* bytes() const { return m_bytes; }
    std::size_t size() const { return platform::globalSize(m_handle); }

private:
    void* m_handle;
    std::uint8_t* m_bytes;
};

// A global memory block holding a copy of `bytes`, as a source hands over a
// DIB; the receiver frees it.
inline void* globalCopy(const std::vector<std::uint8_t>& bytes)
{
    void* block = platform::globalAlloc(bytes.size());
    if (block && !bytes.empty())
        std::memcpy(LockedBlock(block).bytes(), bytes.data(), bytes.size());
    return block;
}

} // namespace fakes
