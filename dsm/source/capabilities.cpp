// The capabilities a source answers: the three the TWAIN layer reads
// (units, pixel flavour, transfer mechanism), the blank-page discard, and the
// scan settings an application may set before enabling the source (pixel
// type, resolution, feeder, duplex, paper size).
#include "dsm/source/choice_labels.h"
#include "dsm/source/data_source.h"

#include <algorithm>
#include <cmath>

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

// A TW_ENUMERATION of `type` items, each the low bytes of a TW_UINT32 slot.
void* enumerationOf(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current)
{
    const std::size_t itemSize = TwainItemSize(type);
    const std::size_t size = offsetof(TW_ENUMERATION, ItemList) + itemSize * items.size();
    auto* block = static_cast<std::uint8_t*>(platform::globalAlloc(size));
    if (!block)
        return nullptr;
    TW_ENUMERATION head{};
    head.ItemType = type;
    head.NumItems = static_cast<TW_UINT32>(items.size());
    head.CurrentIndex = current;
    head.DefaultIndex = 0;
    std::memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(block + offsetof(TW_ENUMERATION, ItemList) + i * itemSize, &items[i], itemSize);
    return block;
}

TW_UINT32 fix32Slot(double value)
{
    const TW_FIX32 fix = DoubleToFix32(value);
    TW_UINT32 slot = 0;
    std::memcpy(&slot, &fix, sizeof fix);
    return slot;
}

// SANE's mode names as TWAIN pixel types; none for halftone and the like.
std::optional<TW_UINT16> pixelTypeOf(const std::string& mode)
{
    const std::string label = modeLabel(mode);
    if (label == "Color")
        return TWPT_RGB;
    if (label == "Escala de grises")
        return TWPT_GRAY;
    if (label == "Blanco y negro")
        return TWPT_BW;
    return std::nullopt;
}

constexpr std::pair<const char*, TW_UINT16> kSizeCodes[] = {{"", TWSS_NONE},
                                                            {"a4", TWSS_A4},
                                                            {"a5", TWSS_A5},
                                                            {"letter", TWSS_USLETTER},
                                                            {"legal", TWSS_USLEGAL}};

std::optional<TW_UINT16> sizeCodeOf(const std::string& key)
{
    for (const auto& [name, code] : kSizeCodes)
        if (key == name)
            return code;
    return std::nullopt;
}

std::optional<std::string> sizeKeyOf(TW_UINT32 code)
{
    for (const auto& [name, value] : kSizeCodes)
        if (code == value)
            return std::string(name);
    return std::nullopt;
}

bool isScanCapability(TW_UINT16 id)
{
    return id == ICAP_PIXELTYPE || id == ICAP_XRESOLUTION || id == ICAP_YRESOLUTION ||
           id == CAP_FEEDERENABLED || id == CAP_DUPLEXENABLED || id == ICAP_SUPPORTEDSIZES;
}

// The source a choice of feeder and duplex names, or none when the device has no such source.
const SourceOffer* sourceFor(const DeviceOffer& offer, bool feeder, bool duplex)
{
    for (const SourceOffer& source : offer.sources)
        if (source.feeder == feeder && (!feeder || isDuplexSource(source.value) == duplex))
            return &source;
    return nullptr;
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
    if (isScanCapability(id))
        return scanCapability(id, msg, *cap);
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

void DataSource::applyAsked(const DeviceOffer& offer, ScanChoices& kept) const
{
    if (m_asked.mode)
        kept.mode = *m_asked.mode;
    if (m_asked.resolution)
        kept.resolution = *m_asked.resolution;
    if (m_asked.feeder || m_asked.duplex) {
        const SourceOffer* now = nullptr;
        for (const SourceOffer& source : offer.sources)
            if (source.value == kept.source)
                now = &source;
        const bool feeder = m_asked.feeder.value_or(now ? now->feeder : false);
        const bool duplex = feeder && m_asked.duplex.value_or(now && isDuplexSource(now->value));
        if (const SourceOffer* source = sourceFor(offer, feeder, duplex))
            kept.source = source->value;
    }
    if (m_asked.pageSize)
        kept.pageSize = *m_asked.pageSize;
}

TW_UINT16 DataSource::scanCapability(TW_UINT16 id, TW_UINT16 msg, TW_CAPABILITY& cap)
{
    // Reading the offer selects each source of the device: never under a scan.
    if (m_state != TwainState::SourceOpen)
        return fail(TWCC_SEQERROR);
    const DeviceOffer offer = offerOf(*m_device);
    if (msg == MSG_SET) {
        TW_ONEVALUE value{};
        if (!readOneValue(cap, value))
            return fail(TWCC_BADVALUE);
        switch (id) {
        case ICAP_PIXELTYPE:
            for (const std::string& mode : offer.modes)
                if (pixelTypeOf(mode) == static_cast<TW_UINT16>(value.Item)) {
                    m_asked.mode = mode;
                    return TWRC_SUCCESS;
                }
            return fail(TWCC_BADVALUE);
        case ICAP_XRESOLUTION:
        case ICAP_YRESOLUTION: {
            TW_FIX32 fix{};
            std::memcpy(&fix, &value.Item, sizeof fix);
            const double wanted = Fix32ToDouble(fix);
            if (offer.resolutions.empty() || !(wanted > 0))
                return fail(TWCC_BADVALUE);
            // One resolution for both directions; the nearest the device has.
            const int nearest = *std::min_element(
                offer.resolutions.begin(), offer.resolutions.end(),
                [&](int a, int b) { return std::abs(a - wanted) < std::abs(b - wanted); });
            m_asked.resolution = nearest;
            return nearest == wanted ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
        }
        case CAP_FEEDERENABLED:
        case CAP_DUPLEXENABLED: {
            const bool on = (value.Item & 0xFFFF) != 0;
            const bool feeder = id == CAP_FEEDERENABLED ? on : m_asked.feeder.value_or(true);
            const bool duplex = id == CAP_DUPLEXENABLED ? on : m_asked.duplex.value_or(false);
            if (!sourceFor(offer, feeder, feeder && duplex) &&
                !(id == CAP_FEEDERENABLED && sourceFor(offer, feeder, !duplex)))
                return fail(TWCC_BADVALUE);
            (id == CAP_FEEDERENABLED ? m_asked.feeder : m_asked.duplex) = on;
            return TWRC_SUCCESS;
        }
        default: { // ICAP_SUPPORTEDSIZES
            const std::optional<std::string> key = sizeKeyOf(value.Item & 0xFFFF);
            if (!key)
                return fail(TWCC_BADVALUE);
            m_asked.pageSize = *key;
            return TWRC_SUCCESS;
        }
        }
    }
    if (msg == MSG_RESET) {
        if (id == ICAP_PIXELTYPE)
            m_asked.mode.reset();
        else if (id == ICAP_XRESOLUTION || id == ICAP_YRESOLUTION)
            m_asked.resolution.reset();
        else if (id == CAP_FEEDERENABLED)
            m_asked.feeder.reset();
        else if (id == CAP_DUPLEXENABLED)
            m_asked.duplex.reset();
        else
            m_asked.pageSize.reset();
    }

    // What a scan would use now, and what the device offers around it.
    const ScanChoices now = keptChoices(offer);
    const SourceOffer* source = &offer.sources.front();
    for (const SourceOffer& candidate : offer.sources)
        if (candidate.value == now.source)
            source = &candidate;
    std::vector<TW_UINT32> items;
    TW_UINT32 current = 0;
    TW_UINT16 type = TWTY_UINT16;
    const auto add = [&](TW_UINT32 item, bool isCurrent) {
        if (std::find(items.begin(), items.end(), item) != items.end())
            return;
        if (isCurrent)
            current = static_cast<TW_UINT32>(items.size());
        items.push_back(item);
    };
    switch (id) {
    case ICAP_PIXELTYPE:
        for (const std::string& mode : offer.modes)
            if (const auto pixelType = pixelTypeOf(mode))
                add(*pixelType, mode == now.mode);
        if (items.empty())
            add(TWPT_RGB, true);
        break;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
        type = TWTY_FIX32;
        for (const int dpi : offer.resolutions)
            add(fix32Slot(dpi), dpi == now.resolution);
        if (items.empty())
            add(fix32Slot(now.resolution), true);
        break;
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED: {
        type = TWTY_BOOL;
        const bool on = id == CAP_FEEDERENABLED ? source->feeder
                                                : source->feeder && isDuplexSource(source->value);
        add(0, !on);
        if (id == CAP_FEEDERENABLED ? sourceFor(offer, true, false) || sourceFor(offer, true, true)
                                    : sourceFor(offer, true, true) != nullptr)
            add(1, on);
        break;
    }
    default: // ICAP_SUPPORTEDSIZES
        add(TWSS_NONE, now.pageSize.empty());
        for (const std::string& key : source->paperSizes)
            if (const auto code = sizeCodeOf(key))
                add(*code, key == now.pageSize);
        break;
    }
    void* container = enumerationOf(type, items, current);
    if (!container)
        return fail(TWCC_LOWMEMORY);
    cap.ConType = TWON_ENUMERATION;
    cap.hContainer = container;
    return TWRC_SUCCESS;
}

} // namespace dsm
