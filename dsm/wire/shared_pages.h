// The memory the helper reads page bytes into and the DSM builds pages from:
// one memfd mapped by both processes, cut into slots, so the bytes of a page
// are not copied on their way between the two. The DSM makes it; the helper
// maps what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dsm::wire {

class SharedPages
{
public:
    static constexpr int kSlots = 2;
    // Each read is a turn of both processes, which costs much on a busy
    // machine: a megabyte per read (what a backend's reader runs ahead into
    // its widened pipe) keeps the turns few, and still small enough that the
    // bytes are in a cache when the DSM builds the page from them.
    static constexpr std::size_t kSlotBytes = 1024 * 1024;

    // A fresh memfd, closed on exec (the DSM passes it to the helper by hand).
    static std::optional<SharedPages> create();
    // The pages behind `fd`, which is taken over; nullopt unless it is a
    // mapping of the expected size.
    static std::optional<SharedPages> adopt(int fd);

    SharedPages(SharedPages&& other) noexcept;
    SharedPages& operator=(SharedPages&& other) noexcept;
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;
    ~SharedPages();

    int fd() const { return m_fd; }
    std::uint8_t* slot(int index) const
    {
        return m_base + static_cast<std::size_t>(index) * kSlotBytes;
    }

private:
    SharedPages(int fd, std::uint8_t* base) : m_fd(fd), m_base(base) {}
    void release();

    int m_fd = -1;
    std::uint8_t* m_base = nullptr;
};

} // namespace dsm::wire
