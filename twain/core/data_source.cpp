/*
 * Runs one TWAIN source through its life (open, enable, disable, close) and reads its
 * capabilities, with requests going through the manager's DSMEntry. m_isOpen and m_isEnabled gate
 * the calls: enabling needs an open source, and closing disables first. A capability read starts
 * in QueryCapability, which obtains a container; ReadEnumeration checks it and turns its items
 * into texts, and ReadMappedEnumeration turns those into a set of known values. When a capability
 * request fails, CapabilityFailure asks the source why and translates the answer.
 */
#include "platform/system/global_memory.h"
#include "twain/core/source_manager.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>

namespace twain {

namespace {

// An unlisted mode falls back to MSG_GET, which asks for the supported values. Mode rcReset is not
// a pure read: it makes the source put the capability back to its default.
TW_UINT16 messageOfMode(int Mode)
{
    switch (Mode) {
    case rcGetCurrent:
        return MSG_GETCURRENT;
    case rcGetDefault:
        return MSG_GETDEFAULT;
    case rcReset:
        return MSG_RESET;
    default:
        return MSG_GET;
    }
}

template <class T> T readItem(const std::uint8_t* Item)
{
    // Items in a packed container may be unaligned, so they are copied out instead of being read
    // through a cast pointer.
    T value;
    std::memcpy(&value, Item, sizeof value);
    return value;
}

// The exact value Whole + Frac / 65536 in plain decimal notation with a '.'
// (whatever the locale), as short as reads back to the same value: "300",
// "1.5", "-0.25".
std::string fix32Text(TW_FIX32 Value)
{
    // A TW_FIX32 has at most five whole digits and 16 decimals, so the buffer has room to spare.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Fix32ToDouble(Value),
                                         std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Integer value of an item text; a text that is not a whole number counts as -1.
int textValue(const std::string& Text)
{
    // Parsed wider than int so that a large unsigned item is read first and then refused by range:
    // "4294967295" gives -1, as do "1.5", where the parse stops at the point, and an empty text. A
    // real -1 cannot be told apart from these.
    long long value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size() ||
        value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(value);
}

} // namespace

TTwainSource::TTwainSource(TCustomTwainManager* Manager) : m_manager(Manager)
{
    TransferMode = Manager ? Manager->DefaultTransferMode() : kTransferNative;
}

TTwainSource::~TTwainSource()
{
    // The manager closes every source before freeing it; this only matters for
    // an object freed some other way, and a destructor cannot pass a handler's
    // exception on.
    try {
        // Returns at once for a source that is not open, before m_manager is used.
        CloseDS();
    } catch (...) {
    }
}

TW_UINT16 TTwainSource::Send(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
    // The identity as destination routes the request to this source. OpenDS and CloseDS pass null
    // there instead, because those requests are for the source manager, with the identity as their
    // data.
    return m_manager->DSMEntry(&Identity(), DG, DAT, MSG, Data);
}

// The result of the request is dropped here, so a caller that needs to know whether it worked must
// look at the state afterwards or call OpenDS or CloseDS directly.
void TTwainSource::SetOpenDS(bool Value)
{
    if (Value == m_isOpen)
        return;
    if (Value)
        OpenDS();
    else
        CloseDS();
}

// A closed source is left alone, not opened on demand. Enabling uses the stored ShowUI and
// ModalUI, unlike EnableDS, whose caller passes both.
void TTwainSource::SetEnableDS(bool Value)
{
    if (!m_isOpen || Value == m_isEnabled)
        return;
    if (Value)
        EnableDS(ShowUI, ModalUI);
    else
        DisableDS();
}

// Opening an open source returns true without a request, so m_openSourceCount goes up once for
// each real opening.
bool TTwainSource::OpenDS()
{
    bool result = true;
    if (!m_isOpen) {
        result = m_manager->DSMEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &Identity()) ==
                 TWRC_SUCCESS;
        if (result)
            ++m_manager->m_openSourceCount;
        // A TWAIN 2 DSM hands the source's notifications to a callback at
        // once; sources that post them still reach MSG_PROCESSEVENT.
        if (result && m_manager->IsTWAIN2DSM()) {
            TW_CALLBACK callback{};
            callback.CallBackProc =
                reinterpret_cast<TW_MEMREF>(&TCustomTwainManager::SourceCallback);
            // The outcome is not looked at: the source is open with or without a callback. Send
            // does not test m_isOpen, which is still false at this point.
            Send(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
        }
    }
    if (result)
        m_isOpen = true;
    return result;
}

// A source that is not open counts as closed, so repeated calls return true. The result is that of
// the close request alone; trouble while disabling shows only as the exception passed on at the
// end.
bool TTwainSource::CloseDS()
{
    if (!m_isOpen)
        return true;
    // A handler that throws while the source is disabled must not keep it open:
    // the close goes through first, then the exception goes on.
    std::exception_ptr failure;
    try {
        DisableDS();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool result = m_manager->DSMEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS,
                                            &Identity()) == TWRC_SUCCESS;
    if (result)
        --m_manager->m_openSourceCount;
    m_isOpen = false;
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// Returns whether the source is enabled afterwards, so a repeated call gives true and a call on a
// closed source false.
bool TTwainSource::EnableDS(bool ShowUI, bool ModalUI)
{
    if (!m_isOpen || m_isEnabled)
        return m_isEnabled;
    TW_USERINTERFACE ui{};
    ui.ShowUI = ShowUI ? TW_TRUE : TW_FALSE;
    ui.ModalUI = ModalUI ? TW_TRUE : TW_FALSE;
    ui.hParent = m_manager->SourceUIParent();
    m_manager->StartEventTimer();
    // A source may call back from inside the request: the count is there first.
    m_enabledAt = ++m_manager->m_enabling;
    // The value returned here must go back to LeaveSourceWindows on both ways out, normal and by
    // exception, so that each enter has its leave.
    const std::uintptr_t previous = m_manager->EnterSourceWindows();
    TW_UINT16 rc = TWRC_FAILURE;
    try {
        rc = Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    } catch (...) {
        m_manager->LeaveSourceWindows(previous);
        throw;
    }
    m_manager->LeaveSourceWindows(previous);
    // A source answers TWRC_CHECKSTATUS when it is enabled but could not follow the wish to hide
    // its interface, so that counts as enabled too.
    if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS)
        m_isEnabled = true;
    return m_isEnabled;
}

// May be called in any state: with nothing enabled it sends no request, returns true and still
// stops the timer. CloseDS relies on this.
bool TTwainSource::DisableDS()
{
    bool result = true;
    bool disabled = false;
    if (m_isOpen && m_isEnabled) {
        // The source ignores the record's contents here; zeros say so.
        TW_USERINTERFACE ui{};
        result = Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS;
        disabled = result;
    }
    // The state is updated before the event, so that a handler that throws does
    // not leave a disabled source marked enabled or its timer running.
    m_isEnabled = false;
    m_manager->StopEventTimer();
    // The event needs its own flag because result is also true when there was nothing to disable.
    if (disabled && m_manager->OnSourceDisabled)
        m_manager->OnSourceDisabled(m_manager, Index);
    return result;
}

// Reading the code clears it in the source, so this is to be called once, directly after the
// failed request.
TW_UINT16 TTwainSource::GetConditionCode()
{
    if (!m_isOpen)
        return TWCC_SUCCESS;
    TW_STATUS status{};
    // A source that cannot even report its status is treated as a general failure.
    if (Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS)
        return TWCC_BUMMER;
    return status.ConditionCode;
}

// Codes without a result of their own end as crBadOperation, and so does TWCC_SUCCESS, which
// GetConditionCode gives for a closed source.
TCapabilityResult TTwainSource::CapabilityFailure()
{
    switch (GetConditionCode()) {
    case TWCC_CAPUNSUPPORTED:
        return crUnsupported;
    case TWCC_CAPSEQERROR:
        return crDependencyError;
    case TWCC_LOWMEMORY:
        return crLowMemory;
    case TWCC_SEQERROR:
        return crInvalidState;
    default:
        return crBadOperation;
    }
}

// On success the caller owns Container and must free it. On failure neither output is written.
TCapabilityResult TTwainSource::QueryCapability(TW_UINT16 Cap, int Mode, TW_HANDLE& Container,
                                                TW_UINT16& ConType)
{
    if (!m_isOpen)
        return crInvalidState;
    TW_CAPABILITY capability{};
    capability.Cap = Cap;
    // Leaves the choice of container to the source, so the readers must check ConType before they
    // interpret the block.
    capability.ConType = TWON_DONTCARE16;
    capability.hContainer = nullptr;
    if (Send(DG_CONTROL, DAT_CAPABILITY, messageOfMode(Mode), &capability) != TWRC_SUCCESS)
        return CapabilityFailure();
    Container = capability.hContainer;
    ConType = capability.ConType;
    return crSuccess;
}

// The outputs are written only on success. The two indices are passed on as the source gave them,
// without a check against the number of items; ReadMappedEnumeration makes that check.
TCapabilityResult TTwainSource::ReadEnumeration(TW_UINT16 Cap, int Mode, TW_UINT16& ItemType,
                                                TW_UINT32& CurrentIndex, TW_UINT32& DefaultIndex,
                                                TGetCapabilityList& List)
{
    TW_HANDLE container = nullptr;
    TW_UINT16 conType = 0;
    const TCapabilityResult queried = QueryCapability(Cap, Mode, container, conType);
    if (queried != crSuccess)
        return queried;

    // Stands before the type check so that a container of the wrong type is freed too. It does not
    // unlock, so the returns after MemLock do that themselves.
    struct FreeOnExit
    {
        TCustomTwainManager& manager;
        TW_HANDLE handle;
        ~FreeOnExit() { manager.MemFree(handle); }
    } freeOnExit{*m_manager, container};

    if (conType != TWON_ENUMERATION)
        return crInvalidContainer;
    const auto* block = static_cast<const std::uint8_t*>(m_manager->MemLock(container));
    const std::size_t blockSize = platform::globalSize(container);
    constexpr std::size_t header = offsetof(TW_ENUMERATION, ItemList);
    // The length test also keeps blockSize - header below from wrapping.
    if (!block || blockSize < header) {
        m_manager->MemUnlock(container);
        return crInvalidContainer;
    }
    TW_ENUMERATION head{};
    std::memcpy(&head, block, header);
    const std::size_t itemSize = TwainItemSize(head.ItemType);
    const std::size_t room = blockSize - header;
    // Every item must lie inside the block (the division keeps a huge count from
    // overflowing). Items of an unknown type have no size here, but a count above
    // the bytes there are cannot be real either.
    const bool fits = itemSize == 0 ? head.NumItems <= room : head.NumItems <= room / itemSize;
    if (!fits) {
        m_manager->MemUnlock(container);
        return crInvalidContainer;
    }

    TGetCapabilityList texts;
    // Reserving only after the count was checked keeps a false count from asking for gigabytes.
    texts.reserve(head.NumItems);
    // Items of an unknown type become empty texts instead of being left out, so the list keeps
    // NumItems entries and the indices still point at the right one.
    for (TW_UINT32 i = 0; i < head.NumItems; ++i)
        texts.push_back(itemSize == 0 ? std::string()
                                      : ItemText(head.ItemType, block + header + i * itemSize));
    m_manager->MemUnlock(container);

    ItemType = head.ItemType;
    CurrentIndex = head.CurrentIndex;
    DefaultIndex = head.DefaultIndex;
    List = std::move(texts);
    return crSuccess;
}

// Map must return a valid position in Supported, because its result is cast to an unsigned index
// and a negative one would become huge. Values are added to Supported without clearing it, so the
// caller starts with an empty set.
TCapabilityResult TTwainSource::ReadMappedEnumeration(TW_UINT16 Cap, int Mode, int (*Map)(int),
                                                      TValueSet& Supported, int& Value)
{
    TW_UINT16 itemType = 0;
    TW_UINT32 current = 0;
    TW_UINT32 fallback = 0;
    TGetCapabilityList texts;
    const TCapabilityResult read = ReadEnumeration(Cap, Mode, itemType, current, fallback, texts);
    if (read != crSuccess)
        return read;
    if (itemType != TWTY_UINT16)
        return crUnsupported;
    // An enumeration carries both indices whatever was asked, so the mode decides which one
    // counts.
    const TW_UINT32 at = Mode == rcGetDefault ? fallback : current;
    // Catches an index beyond the list and also an empty list, where even index 0 is out of range.
    if (at >= texts.size())
        return crInvalidContainer;
    for (const std::string& text : texts)
        Supported.set(static_cast<std::size_t>(Map(textValue(text))));
    Value = Map(textValue(texts[at]));
    return crSuccess;
}

TCapabilityResult TTwainSource::ReadUnits(int Mode, TValueSet& Supported, int& Value)
{
    return ReadMappedEnumeration(ICAP_UNITS, Mode, &TTwainSource::UnitsOf, Supported, Value);
}

TCapabilityResult TTwainSource::ReadPixelFlavor(int Mode, TValueSet& Supported, int& Value)
{
    return ReadMappedEnumeration(ICAP_PIXELFLAVOR, Mode, &TTwainSource::PixelFlavorOf, Supported,
                                 Value);
}

// Item must have as many readable bytes as TwainItemSize gives for the type; ReadEnumeration
// checks that before calling. A type not listed gives an empty text.
std::string TTwainSource::ItemText(TW_UINT16 ItemType, const std::uint8_t* Item)
{
    switch (ItemType) {
    case TWTY_INT8:
        return std::to_string(readItem<std::int8_t>(Item));
    case TWTY_INT16:
        return std::to_string(readItem<std::int16_t>(Item));
    case TWTY_INT32:
        return std::to_string(readItem<std::int32_t>(Item));
    case TWTY_UINT8:
        return std::to_string(readItem<std::uint8_t>(Item));
    case TWTY_UINT16:
    case TWTY_BOOL:
        return std::to_string(readItem<std::uint16_t>(Item));
    case TWTY_UINT32:
        return std::to_string(readItem<std::uint32_t>(Item));
    case TWTY_FIX32:
        return fix32Text(readItem<TW_FIX32>(Item));
    case TWTY_STR32:
    case TWTY_STR64:
    case TWTY_STR128:
    case TWTY_STR255: {
        const auto* text = reinterpret_cast<const char*>(Item);
        // A string that fills its field need not end in a zero, so the search stops at the field's
        // size.
        return std::string(text, strnlen(text, TwainItemSize(ItemType)));
    }
    default:
        return {};
    }
}

// The -1 that textValue gives for unreadable text lies below TWUN_INCHES, so it becomes
// kUnknownUnit as well.
int TTwainSource::UnitsOf(int Value)
{
    return Value >= TWUN_INCHES && Value <= TWUN_PIXELS ? Value : kUnknownUnit;
}

int TTwainSource::PixelFlavorOf(int Value)
{
    return Value == TWPF_CHOCOLATE || Value == TWPF_VANILLA ? Value : kUnknownFlavor;
}

} // namespace twain
