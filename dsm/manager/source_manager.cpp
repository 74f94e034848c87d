#include "dsm/manager/source_manager.h"

#include "dsm/device/helper_backend.h"
#include "dsm/device/status_map.h"
#include "dsm/protocol/status_answer.h"
#include "dsm/protocol/triplet_table.h"
#include "dsm/source/driver_fault.h"
#include "dsm/source/source_ui.h"
#include "platform/system/global_memory.h"

#include <algorithm>
#include <cstring>

namespace dsm {

namespace {

constexpr TW_UINT32 kApplicationId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;
constexpr std::size_t kTextChars = 33; // a TW_STR32 without its terminating zero

// Copies text into a TW_STR32 field, cut so that the terminating zero fits.
void putText(char (&field)[34], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), kTextChars));
}

bool sameText(const char (&a)[34], const char (&b)[34])
{
    return std::strncmp(a, b, sizeof a) == 0;
}

// "frontend-tester (test:1)": the model, cut so that the device's own name
// (its end, where bus numbers and addresses are) fits behind it.
std::string distinctName(const DeviceInfo& device)
{
    constexpr std::size_t kTail = 16;
    std::string tail = device.name;
    if (tail.size() > kTail)
        tail = ".." + tail.substr(tail.size() - (kTail - 2));
    const std::string suffix = " (" + tail + ")";
    const std::size_t room = kTextChars > suffix.size() ? kTextChars - suffix.size() : 0;
    return device.model.substr(0, room) + suffix;
}

} // namespace

SourceManager::SourceManager()
    : SourceManager(
          []() -> std::unique_ptr<DeviceBackend> { return std::make_unique<HelperBackend>(); },
          sourceUi)
{
}

SourceManager::SourceManager(BackendFactory backend, SheetFeed::UiProvider ui)
    : m_makeBackend(std::move(backend)), m_ui(std::move(ui))
{
}

SourceManager::~SourceManager()
{
    close();
}

std::vector<TW_IDENTITY> SourceManager::identitiesOf(const std::vector<DeviceInfo>& devices,
                                                     TW_UINT32 firstId)
{
    std::vector<TW_IDENTITY> identities;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo& device = devices[i];
        const auto twin = [&device](const DeviceInfo& other) {
            return &other != &device && other.vendor == device.vendor &&
                   other.model == device.model;
        };
        TW_IDENTITY identity{};
        identity.Id = firstId + static_cast<TW_UINT32>(i);
        identity.Version.MajorNum = 1;
        identity.Version.MinorNum = 0;
        identity.Version.Language = TWLG_USERLOCALE;
        identity.Version.Country = TWCY_USA;
        putText(identity.Version.Info, device.name);
        identity.ProtocolMajor = 1;
        identity.ProtocolMinor = 9;
        identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
        putText(identity.Manufacturer, device.vendor);
        putText(identity.ProductFamily, device.type);
        putText(identity.ProductName, std::any_of(devices.begin(), devices.end(), twin)
                                          ? distinctName(device)
                                          : device.model);
        identities.push_back(identity);
    }
    return identities;
}

TW_UINT16 SourceManager::fail(TW_UINT16 conditionCode)
{
    m_condition = conditionCode;
    return TWRC_FAILURE;
}

TwainState SourceManager::state() const
{
    if (!m_open)
        return TwainState::ManagerLoaded;
    TwainState highest = TwainState::ManagerOpen;
    for (const auto& [id, source] : m_sources)
        highest = std::max(highest, source->state());
    return highest;
}

bool SourceManager::anySourceReading() const
{
    return std::any_of(m_sources.begin(), m_sources.end(),
                       [](const auto& entry) { return entry.second->reading(); });
}

TW_UINT16 SourceManager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data)
{
    if (!origin)
        return fail(TWCC_BADPROTOCOL);

    // TWAIN 2 triplets the DSM answers itself, whatever pDest names.
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT)
        return entryPoints(msg, data);
    if (dg == DG_CONTROL && dat == DAT_CALLBACK)
        return fail(m_open ? TWCC_BADPROTOCOL : TWCC_SEQERROR); // sources here never call back

    if (dest) {
        if (!m_open)
            return fail(TWCC_SEQERROR);
        const auto found = m_sources.find(dest->Id);
        if (found == m_sources.end())
            return fail(TWCC_BADDEST);
        return found->second->entry(dg, dat, msg, data);
    }

    // MSG_CLOSEDS is checked against the source it names.
    TwainState checked = state();
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS && data) {
        const auto found = m_sources.find(static_cast<TW_IDENTITY*>(data)->Id);
        if (found == m_sources.end())
            return fail(m_open ? TWCC_BADDEST : TWCC_SEQERROR);
        checked = found->second->state();
    }
    const Verdict verdict =
        checkTriplet(Addressee::Manager, dg, dat, msg, checked, anySourceReading());
    if (verdict != Verdict::Allowed)
        return fail(conditionOf(verdict));

    if (dat == DAT_STATUS)
        return answerStatus(msg, data, m_condition);
    if (dat == DAT_PARENT)
        return parent(origin, msg);
    return identity(msg, data);
}

TW_UINT16 SourceManager::parent(pTW_IDENTITY origin, TW_UINT16 msg)
{
    if (msg == MSG_CLOSEDSM) {
        close();
        return TWRC_SUCCESS;
    }
    // MSG_OPENDSM
    m_backend = m_makeBackend ? m_makeBackend() : nullptr;
    if (!m_backend)
        return fail(TWCC_BUMMER);
    m_devices = m_backend->devices();
    // A driver that crashed or hung while it looked for devices: no device,
    // and the clerk is told why.
    tellDriverFault(m_backend->fault(), DriverMoment::Listing, m_ui ? m_ui() : nullptr, "Escáner",
                    nullptr);
    m_identities = identitiesOf(m_devices, kFirstSourceId);
    m_cursor = 0;
    origin->Id = kApplicationId;
    // A TWAIN 2 application learns that this DSM is one too.
    if (origin->SupportedGroups & DF_APP2)
        origin->SupportedGroups |= DF_DSM2;
    m_open = true;
    m_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::entryPoints(TW_UINT16 msg, TW_MEMREF data)
{
    if (!m_open)
        return fail(TWCC_SEQERROR);
    auto* record = static_cast<TW_ENTRYPOINT*>(data);
    if (msg != MSG_GET || !record)
        return fail(TWCC_BADPROTOCOL);
    if (record->Size < sizeof(TW_ENTRYPOINT))
        return fail(TWCC_BADVALUE);
    *record = TW_ENTRYPOINT{};
    record->Size = sizeof(TW_ENTRYPOINT); // DSM_Entry: the exported entry fills it in
    // The memory every source of ours hands over is made with these.
    record->DSM_MemAllocate = [](TW_UINT32 size) -> TW_HANDLE {
        return platform::globalAlloc(size);
    };
    record->DSM_MemFree = [](TW_HANDLE handle) { platform::globalFree(handle); };
    record->DSM_MemLock = [](TW_HANDLE handle) -> TW_MEMREF {
        return platform::globalLock(handle);
    };
    record->DSM_MemUnlock = [](TW_HANDLE handle) { platform::globalUnlock(handle); };
    m_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

void SourceManager::close()
{
    m_sources.clear(); // the devices close before their backend goes
    m_backend.reset();
    m_devices.clear();
    m_identities.clear();
    m_cursor = 0;
    m_open = false;
}

TW_UINT16 SourceManager::identity(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* record = static_cast<TW_IDENTITY*>(data);
    switch (msg) {
    case MSG_GETFIRST:
        m_cursor = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        if (m_cursor >= m_identities.size()) {
            m_condition = m_identities.empty() ? TWCC_NODS : TWCC_SUCCESS;
            return TWRC_ENDOFLIST;
        }
        *record = m_identities[m_cursor++];
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
        if (m_identities.empty())
            return fail(TWCC_NODS);
        *record = m_identities.front();
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        return openSource(record);
    default: // MSG_CLOSEDS
        return closeSource(record);
    }
}

TW_UINT16 SourceManager::openSource(TW_IDENTITY* wanted)
{
    // By the Id we listed it with; an identity the application made itself
    // names the source by its product name, an empty one the default source.
    std::size_t index = m_identities.size();
    for (std::size_t i = 0; i < m_identities.size(); ++i)
        if (wanted->Id != 0 && m_identities[i].Id == wanted->Id &&
            sameText(m_identities[i].ProductName, wanted->ProductName)) {
            index = i;
            break;
        }
    if (index == m_identities.size()) {
        for (std::size_t i = 0; i < m_identities.size(); ++i)
            if (wanted->ProductName[0] == '\0' ||
                (sameText(m_identities[i].ProductName, wanted->ProductName) &&
                 !m_sources.count(m_identities[i].Id))) {
                index = i;
                break;
            }
    }
    if (index == m_identities.size())
        return fail(TWCC_NODS);
    const TW_IDENTITY& identity = m_identities[index];
    if (m_sources.count(identity.Id))
        return fail(TWCC_SEQERROR);

    std::unique_ptr<ScanDevice> device;
    const SANE_Status opened = m_backend->open(m_devices[index].name, device);
    if (tellDriverFault(m_backend->fault(), DriverMoment::Preparing, m_ui ? m_ui() : nullptr,
                        "Escáner " + m_devices[index].model, nullptr))
        return fail(TWCC_OPERATIONERROR);
    if (opened != SANE_STATUS_GOOD || !device) {
        m_condition = opened == SANE_STATUS_GOOD ? TWCC_BUMMER : outcomeOf(opened).conditionCode;
        return TWRC_FAILURE;
    }
    *wanted = identity;
    m_sources.emplace(identity.Id, std::make_unique<DataSource>(m_devices[index], identity,
                                                                std::move(device), m_ui));
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::closeSource(TW_IDENTITY* which)
{
    m_sources.erase(which->Id); // found and in state 4: checked by entry()
    return TWRC_SUCCESS;
}

} // namespace dsm
