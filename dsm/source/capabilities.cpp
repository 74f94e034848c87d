// The capabilities a source answers: the three the TWAIN layer reads
// (units, pixel flavour, transfer mechanism) and the blank-page discard.
#include "dsm/source/data_source.h"

#include "platform/system/global_memory.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace dsm {

namespace {

// A TW_ENUMERATION of TWTY_UINT16 items in a global block the application frees.
void* uint16Enumeration(const std::vector<TW_UINT16>& items, TW_UINT32 current, TW_UINT32 fallback)
{
    const std::size_t size = offsetof(TW_ENUMERATION, ItemList) + 2 * items.size();
    auto* block = static_cast<std::uint8_t*>(platform::globalAlloc(size));
    if (!block)
        return nullptr;
    TW_ENUMERATION head{};
    head.ItemType = TWTY_UINT16;
    head.NumItems = static_cast<TW_UINT32>(items.size());
    head.CurrentIndex = current;
    head.DefaultIndex = fallback;
    std::memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
    std::memcpy(block + offsetof(TW_ENUMERATION, ItemList), items.data(), 2 * items.size());
    return block;
}

void* int32OneValue(TW_INT32 value)
{
    void* block = platform::globalAlloc(sizeof(TW_ONEVALUE));
    if (!block)
        return nullptr;
    TW_ONEVALUE one{};
    one.ItemType = TWTY_INT32;
    std::memcpy(&one.Item, &value, sizeof value);
    std::memcpy(block, &one, sizeof one);
    return block;
}

// The TW_ONEVALUE an application sends with MSG_SET.
bool readOneValue(const TW_CAPABILITY& cap, TW_ONEVALUE& value)
{
    if (cap.ConType != TWON_ONEVALUE || platform::globalSize(cap.hContainer) < sizeof value)
        return false;
    std::memcpy(&value, platform::globalLock(cap.hContainer), sizeof value);
    platform::globalUnlock(cap.hContainer);
    return true;
}

} // namespace

bool DataSource::discardBlankNow()
{
    return m_discardBlank.value_or(loadScanChoices(m_info.name).discardBlank);
}

TW_UINT16 DataSource::capability(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    const TW_UINT16 id = cap->Cap;
    if (id != ICAP_UNITS && id != ICAP_PIXELFLAVOR && id != ICAP_XFERMECH &&
        id != ICAP_AUTODISCARDBLANKPAGES)
        return fail(TWCC_CAPUNSUPPORTED);

    if (msg == MSG_SET) {
        TW_ONEVALUE value{};
        if (id == ICAP_XFERMECH) {
            if (!readOneValue(*cap, value))
                return fail(TWCC_BADVALUE);
            if (value.Item != TWSX_NATIVE && value.Item != TWSX_FILE && value.Item != TWSX_MEMORY)
                return fail(TWCC_BADVALUE);
            m_xferMech = static_cast<TW_UINT16>(value.Item);
            return TWRC_SUCCESS;
        }
        if (id == ICAP_AUTODISCARDBLANKPAGES) {
            if (!readOneValue(*cap, value))
                return fail(TWCC_BADVALUE);
            TW_INT32 wanted;
            std::memcpy(&wanted, &value.Item, sizeof wanted);
            // Our rule looks at the ink, not at a byte count: a size is refused.
            if (wanted != TWBP_AUTO && wanted != TWBP_DISABLE)
                return fail(TWCC_BADVALUE);
            m_discardBlank = wanted == TWBP_AUTO;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_CAPBADOPERATION);
    }
    if (msg == MSG_RESET) {
        if (id == ICAP_XFERMECH)
            m_xferMech = TWSX_NATIVE;
        else if (id == ICAP_AUTODISCARDBLANKPAGES)
            m_discardBlank = false;
    }

    void* container = nullptr;
    TW_UINT16 type = TWON_ENUMERATION;
    switch (id) {
    case ICAP_UNITS:
        container = uint16Enumeration({TWUN_INCHES}, 0, 0);
        break;
    case ICAP_PIXELFLAVOR: {
        // Line art comes as SANE sends it, 0 white; gray and colour as 0 black.
        const TW_UINT32 current = currentLayout() == PixelLayout::BlackWhite1 ? 1 : 0;
        container = uint16Enumeration({TWPF_CHOCOLATE, TWPF_VANILLA}, current, 0);
        break;
    }
    case ICAP_XFERMECH:
        container = uint16Enumeration({TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, m_xferMech, 0);
        break;
    default: // ICAP_AUTODISCARDBLANKPAGES
        type = TWON_ONEVALUE;
        container =
            int32OneValue(msg == MSG_GETDEFAULT || !discardBlankNow() ? TWBP_DISABLE : TWBP_AUTO);
        break;
    }
    if (!container)
        return fail(TWCC_LOWMEMORY);
    cap->ConType = type;
    cap->hContainer = container;
    return TWRC_SUCCESS;
}

} // namespace dsm
