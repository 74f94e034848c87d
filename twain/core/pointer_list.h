// The growable list in which the manager keeps its source objects.
#pragma once

#include <cstdint>
#include <vector>

namespace twain {

class TTwainSource;

// Holds references only; the manager frees the objects before it empties the list.
// Positions 0 to 255 can be reached: GetItem and SetItem ignore any higher one.
class TPointerList
{
public:
    static constexpr std::int32_t kReachable = 256;

    TPointerList(); // capacity 10, growth step 10, count 0

    // SetCount(Count + 1), then stores Item at Count - 1.
    void Add(TTwainSource* Item);
    // The item at I when 0 <= I < Count and I <= 255, else nullptr.
    TTwainSource* GetItem(std::int32_t I) const;
    // Stores only when 0 <= I < Count and I <= 255.
    void SetItem(std::int32_t I, TTwainSource* Item);
    // Nothing when N < 0; grows the capacity by GrowthStep until N fits. Items stay.
    void SetCount(std::int32_t N);
    // Resizes the storage when N > 0 and N >= Count, keeping the items.
    void SetCapacity(std::int32_t N);
    // SetCount(0), then SetCapacity(GrowthStep).
    void Clear();

    std::int32_t Count() const { return m_count; }
    std::int32_t Capacity() const { return m_capacity; }
    std::int32_t GrowthStep() const { return m_growthStep; }

private:
    static bool Reachable(std::int32_t I) { return I >= 0 && I < kReachable; }

    std::vector<TTwainSource*> m_items;
    std::int32_t m_growthStep = 10;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
};

} // namespace twain
