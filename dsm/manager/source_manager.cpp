#include "dsm/manager/source_manager.h"

#include "dsm/sane/status_map.h"

#include <cstring>

namespace dsm {

namespace {

constexpr TW_UINT32 kApplicationId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;

// Copies text into a TW_STR32 field, cut so that the terminating zero fits.
void putText(char (&field)[34], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

bool sameText(const char (&a)[34], const char (&b)[34])
{
    return std::strncmp(a, b, sizeof a) == 0;
}

} // namespace

SourceManager::~SourceManager()
{
    close();
}

TW_IDENTITY SourceManager::identityOf(const DeviceInfo& device, TW_UINT32 id)
{
    TW_IDENTITY identity{};
    identity.Id = id;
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
    putText(identity.ProductName, device.model);
    return identity;
}

TW_UINT16 SourceManager::fail(TW_UINT16 conditionCode)
{
    m_condition = conditionCode;
    return TWRC_FAILURE;
}

bool SourceManager::anySourceBusy() const
{
    for (const auto& [id, source] : m_sources)
        if (source->busy())
            return true;
    return false;
}

TW_UINT16 SourceManager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data)
{
    if (!origin)
        return fail(TWCC_BADPROTOCOL);

    if (dest) {
        if (!m_open)
            return fail(TWCC_SEQERROR);
        const auto found = m_sources.find(dest->Id);
        if (found == m_sources.end())
            return fail(TWCC_BADDEST);
        return found->second->entry(dg, dat, msg, data);
    }

    if (dg == DG_CONTROL && dat == DAT_STATUS)
        return status(msg, data);
    // A source is reading a page inside its progress window: the manager's
    // own state stays as it is until the read is over.
    if (anySourceBusy())
        return fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_PARENT)
        return parent(origin, msg);
    if (!m_open)
        return fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_IDENTITY)
        return identity(msg, data);
    return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SourceManager::parent(pTW_IDENTITY origin, TW_UINT16 msg)
{
    if (msg == MSG_OPENDSM) {
        if (m_open)
            return fail(TWCC_SEQERROR);
        m_sane = std::make_unique<SaneSession>();
        if (!m_sane->ok()) {
            m_sane.reset();
            return fail(TWCC_BUMMER);
        }
        m_devices = m_sane->devices();
        m_identities.clear();
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            m_identities.push_back(
                identityOf(m_devices[i], kFirstSourceId + static_cast<TW_UINT32>(i)));
        m_cursor = 0;
        origin->Id = kApplicationId;
        m_open = true;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
        if (!m_open || !m_sources.empty())
            return fail(TWCC_SEQERROR);
        close();
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

void SourceManager::close()
{
    m_sources.clear(); // the devices close before SANE goes
    m_sane.reset();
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
    case MSG_CLOSEDS:
        return closeSource(record);
    default:
        return fail(TWCC_BADPROTOCOL);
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

    auto source = std::make_unique<DataSource>(m_devices[index], identity);
    const TwainOutcome opened = source->open();
    if (opened.returnCode != TWRC_SUCCESS) {
        m_condition = opened.conditionCode;
        return opened.returnCode == TWRC_CANCEL ? TWRC_FAILURE : opened.returnCode;
    }
    *wanted = identity;
    m_sources.emplace(identity.Id, std::move(source));
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::closeSource(TW_IDENTITY* which)
{
    const auto found = m_sources.find(which->Id);
    if (found == m_sources.end())
        return fail(TWCC_BADDEST);
    if (found->second->state() != 4)
        return fail(TWCC_SEQERROR);
    m_sources.erase(found);
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::status(TW_UINT16 msg, TW_MEMREF data)
{
    return answerStatus(msg, data, m_condition);
}

} // namespace dsm
