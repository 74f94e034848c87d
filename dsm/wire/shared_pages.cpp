#include "dsm/wire/shared_pages.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace dsm::wire {

namespace {

constexpr std::size_t kTotal = SharedPages::kSlots * SharedPages::kSlotBytes;

std::uint8_t* mapped(int fd)
{
    void* base = ::mmap(nullptr, kTotal, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(base);
}

} // namespace

std::optional<SharedPages> SharedPages::create()
{
    const int fd = ::memfd_create("veltor-pages", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::uint8_t* base = ::ftruncate(fd, static_cast<off_t>(kTotal)) == 0 ? mapped(fd) : nullptr;
    if (!base) {
        ::close(fd);
        return std::nullopt;
    }
    return SharedPages(fd, base);
}

std::optional<SharedPages> SharedPages::adopt(int fd)
{
    struct stat info
    {
    };
    std::uint8_t* base = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == kTotal
                             ? mapped(fd)
                             : nullptr;
    if (!base) {
        ::close(fd);
        return std::nullopt;
    }
    return SharedPages(fd, base);
}

SharedPages::SharedPages(SharedPages&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_base(std::exchange(other.m_base, nullptr))
{
}

SharedPages& SharedPages::operator=(SharedPages&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_base = std::exchange(other.m_base, nullptr);
    }
    return *this;
}

SharedPages::~SharedPages()
{
    release();
}

void SharedPages::release()
{
    if (m_base)
        ::munmap(m_base, kTotal);
    if (m_fd >= 0)
        ::close(m_fd);
    m_base = nullptr;
    m_fd = -1;
}

} // namespace dsm::wire
