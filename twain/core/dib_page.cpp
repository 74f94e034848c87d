#include "twain/core/dib_page.h"

#include "platform/system/global_memory.h"

#include <utility>

namespace twain {

DibPage::DibPage(TW_HANDLE block) : m_block(block)
{
    const void* bytes = platform::globalLock(block);
    if (const auto layout = dib::describe(bytes, platform::globalSize(block)))
        m_painter.emplace(bytes, *layout);
    else
        release();
}

DibPage::~DibPage()
{
    release();
}

DibPage::DibPage(DibPage&& other) noexcept
    : m_block(std::exchange(other.m_block, nullptr)), m_painter(std::move(other.m_painter))
{
    other.m_painter.reset();
}

DibPage& DibPage::operator=(DibPage&& other) noexcept
{
    if (this != &other) {
        release();
        m_block = std::exchange(other.m_block, nullptr);
        m_painter = std::move(other.m_painter);
        other.m_painter.reset();
    }
    return *this;
}

void DibPage::release() noexcept
{
    m_painter.reset();
    if (m_block) {
        platform::globalUnlock(m_block);
        platform::globalFree(m_block);
        m_block = nullptr;
    }
}

} // namespace twain
