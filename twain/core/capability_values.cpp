// Setting a capability and reading its values as numbers: what an application
// needs to ask a source for a resolution, a pixel type or the feeder.
#include "platform/system/global_memory.h"
#include "twain/core/source_manager.h"

#include <cstring>

namespace twain {

namespace {

// The number an item holds; false for types that hold no number.
bool itemValue(TW_UINT16 ItemType, const std::uint8_t* Item, double& Value)
{
    // The copy through memcpy is needed because items in a packed container need not be aligned.
    // The argument's value is thrown away; its type alone picks how many bytes are read.
    auto read = [Item](auto sample) {
        std::memcpy(&sample, Item, sizeof sample);
        return sample;
    };
    switch (ItemType) {
    case TWTY_INT8:
        Value = read(std::int8_t{});
        return true;
    case TWTY_INT16:
        Value = read(std::int16_t{});
        return true;
    case TWTY_INT32:
        Value = read(std::int32_t{});
        return true;
    case TWTY_UINT8:
        Value = read(std::uint8_t{});
        return true;
    case TWTY_UINT16:
        Value = read(std::uint16_t{});
        return true;
    case TWTY_UINT32:
        Value = read(std::uint32_t{});
        return true;
    case TWTY_BOOL:
        // A source may send any nonzero value for true, so it is folded to 1 here.
        Value = read(std::uint16_t{}) != 0 ? 1 : 0;
        return true;
    case TWTY_FIX32:
        Value = Fix32ToDouble(read(TW_FIX32{}));
        return true;
    default:
        return false;
    }
}

// A range field (a TW_UINT32 slot) read as its item type.
double rangeValue(TW_UINT16 ItemType, TW_UINT32 Slot)
{
    // The slot is four bytes wide, but a shorter type fills only the first ones: a TWTY_UINT16 is
    // read from bytes 0 and 1, a TWTY_FIX32 from all four. A type without a number would give 0;
    // ReadValues has turned those away before it calls this.
    std::uint8_t bytes[4];
    std::memcpy(bytes, &Slot, sizeof bytes);
    double value = 0;
    itemValue(ItemType, bytes, value);
    return value;
}

} // namespace

// Item is the raw bit pattern of the value, not a number to convert: a TWTY_FIX32 of 1.5 must
// arrive as Whole 1 and Frac 32768 already laid out in its four bytes. The value travels in a
// one-value container that this method allocates and frees itself.
TCapabilityResult TTwainSource::SetCapability(TW_UINT16 Cap, TW_UINT16 ItemType, TW_UINT32 Item)
{
    if (!m_isOpen)
        return crInvalidState;
    TW_HANDLE container = platform::globalAlloc(sizeof(TW_ONEVALUE));
    if (!container)
        return crLowMemory;
    TW_ONEVALUE one{};
    one.ItemType = ItemType;
    // The item sits at the start of the slot, in its own size.
    const std::size_t size = TwainItemSize(ItemType);
    // Two bytes are copied for a TWTY_UINT16 and the rest of the slot stays zero. A type of
    // unknown size, or one larger than the slot, gets all four bytes, so the copy never runs past
    // Item.
    std::memcpy(&one.Item, &Item, size > 0 && size < sizeof Item ? size : sizeof Item);
    std::memcpy(platform::globalLock(container), &one, sizeof one);
    platform::globalUnlock(container);
    TW_CAPABILITY capability{};
    capability.Cap = Cap;
    capability.ConType = TWON_ONEVALUE;
    capability.hContainer = container;
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    // The application owns the container of a set request, so it is freed whether or not the
    // source took the value.
    platform::globalFree(container);
    // TWRC_CHECKSTATUS: the source took a value near the one asked.
    if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS)
        return crSuccess;
    // The reason must be asked now, before another request to the source replaces its condition
    // code.
    return CapabilityFailure();
}

// Works in local variables and hands them over at the end, so Values and Current keep their old
// contents on each failing return. Mode picks the message that QueryCapability sends.
TCapabilityResult TTwainSource::ReadValues(TW_UINT16 Cap, int Mode, std::vector<double>& Values,
                                           double& Current)
{
    TW_HANDLE container = nullptr;
    TW_UINT16 conType = 0;
    const TCapabilityResult queried = QueryCapability(Cap, Mode, container, conType);
    if (queried != crSuccess)
        return queried;
    // The source allocates the container and the application must free it. Declared right after
    // the query succeeds, this covers each later return and also an exception from a growing
    // vector.
    struct FreeOnExit
    {
        TW_HANDLE handle;
        ~FreeOnExit()
        {
            platform::globalUnlock(handle);
            platform::globalFree(handle);
        }
    } freeOnExit{container};
    const auto* block = static_cast<const std::uint8_t*>(platform::globalLock(container));
    const std::size_t blockSize = platform::globalSize(container);
    if (!block || blockSize < 2)
        return crInvalidContainer;
    // One-value, array, enumeration and range containers all begin with the 16-bit item type, so
    // it can be read before conType is looked at.
    TW_UINT16 itemType = 0;
    std::memcpy(&itemType, block, sizeof itemType);
    const std::size_t itemSize = TwainItemSize(itemType);
    double probe = 0;
    const std::uint8_t zero[16] = {};
    // Decoding zero bytes only tests whether the type holds a number. Strings have a size but no
    // number and stop here, which is why the loops below can ignore itemValue's result.
    if (itemSize == 0 || !itemValue(itemType, zero, probe))
        return crUnsupported;

    std::vector<double> values;
    double current = 0;
    switch (conType) {
    case TWON_ONEVALUE: {
        // The containers are packed, so the item follows the two-byte type directly, at offset 2.
        if (blockSize < sizeof(TW_ONEVALUE) || !itemValue(itemType, block + 2, current))
            return crInvalidContainer;
        values.push_back(current);
        break;
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        // An array is ItemType, NumItems, then the items; an enumeration adds
        // CurrentIndex and DefaultIndex before them.
        const std::size_t header =
            conType == TWON_ENUMERATION ? offsetof(TW_ENUMERATION, ItemList) : 6;
        // This has to come before blockSize - header below, an unsigned subtraction that would
        // wrap to a huge number.
        if (blockSize < header)
            return crInvalidContainer;
        TW_UINT32 count = 0, currentIndex = 0;
        std::memcpy(&count, block + 2, sizeof count);
        if (conType == TWON_ENUMERATION)
            std::memcpy(&currentIndex, block + 6, sizeof currentIndex);
        // Dividing avoids the overflow that count * itemSize could have. An array block of 26
        // bytes with 4-byte items has room for (26 - 6) / 4 = 5, so a count of 6 is refused. An
        // empty enumeration fails too, as index 0 is not below 0, while an empty array passes.
        if (count > (blockSize - header) / itemSize ||
            (conType == TWON_ENUMERATION && currentIndex >= count))
            return crInvalidContainer;
        for (TW_UINT32 i = 0; i < count; ++i) {
            double value = 0;
            itemValue(itemType, block + header + i * itemSize, value);
            values.push_back(value);
        }
        // An array names no current item, so its first value stands in, or 0 when it is empty.
        current = values.empty() ? 0 : values[conType == TWON_ENUMERATION ? currentIndex : 0];
        break;
    }
    case TWON_RANGE: {
        if (blockSize < sizeof(TW_RANGE))
            return crInvalidContainer;
        TW_RANGE range{};
        std::memcpy(&range, block, sizeof range);
        const double low = rangeValue(itemType, range.MinValue);
        const double high = rangeValue(itemType, range.MaxValue);
        double step = rangeValue(itemType, range.StepSize);
        if (!(high >= low))
            return crInvalidContainer;
        // Without a usable step, or with too many values, the range is spread evenly over
        // kMaxRangeValues points with both ends included. The values listed then need not fall on
        // the source's own steps.
        if (!(step > 0) || (high - low) / step >= kMaxRangeValues)
            step = (high - low) / static_cast<double>(kMaxRangeValues - 1);
        for (std::size_t i = 0; i < kMaxRangeValues; ++i) {
            const double value = low + step * static_cast<double>(i);
            // Half a step of slack keeps a last value that rounding pushed just past the end. From
            // 100 to 300 by 75 gives 100, 175, 250 and then 325, which is within 337.5 and is
            // stored as 300. When both ends are equal the step may be 0, and the second test stops
            // after one value.
            if (value > high + step / 2 || (i > 0 && !(step > 0)))
                break;
            values.push_back(value > high ? high : value);
        }
        // Taken as the source reports it, so it may be missing from the list when the step was
        // widened above.
        current = rangeValue(itemType, range.CurrentValue);
        break;
    }
    default:
        return crInvalidContainer;
    }
    Values = std::move(values);
    Current = current;
    return crSuccess;
}

} // namespace twain
