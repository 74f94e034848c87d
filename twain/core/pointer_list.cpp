#include "twain/core/pointer_list.h"

namespace twain {

TPointerList::TPointerList()
{
    SetCapacity(m_growthStep);
}

void TPointerList::Add(TTwainSource* Item)
{
    SetCount(m_count + 1);
    SetItem(m_count - 1, Item);
}

TTwainSource* TPointerList::GetItem(std::int32_t I) const
{
    return I < m_count && Reachable(I) ? m_items[static_cast<std::size_t>(I)] : nullptr;
}

void TPointerList::SetItem(std::int32_t I, TTwainSource* Item)
{
    if (I < m_count && Reachable(I))
        m_items[static_cast<std::size_t>(I)] = Item;
}

void TPointerList::SetCount(std::int32_t N)
{
    if (N < 0)
        return;
    while (m_capacity < N)
        SetCapacity(m_capacity + m_growthStep);
    m_count = N;
}

void TPointerList::SetCapacity(std::int32_t N)
{
    if (N <= 0 || N < m_count)
        return;
    m_items.resize(static_cast<std::size_t>(N), nullptr);
    m_capacity = N;
}

void TPointerList::Clear()
{
    SetCount(0);
    SetCapacity(m_growthStep);
}

} // namespace twain
