// The data source manager: its own triplets (open/close DSM, the source
// identities, open/close a source, its status) and the routing of every other
// triplet to the open source that pDest names. The sources are the SANE
// devices, listed afresh at each MSG_OPENDSM.
#pragma once

#include "dsm/sane/data_source.h"
#include "dsm/sane/sane_session.h"
#include "twain/Twain.h"

#include <map>
#include <memory>
#include <vector>

namespace dsm {

class SourceManager
{
public:
    SourceManager() = default;
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data);

    // Records a failure that happened outside the state machine (memory ran out).
    void noteFailure(TW_UINT16 conditionCode) { m_condition = conditionCode; }

    // The TW_IDENTITY a device is listed with.
    static TW_IDENTITY identityOf(const DeviceInfo& device, TW_UINT32 id);

private:
    TW_UINT16 fail(TW_UINT16 conditionCode);
    TW_UINT16 parent(pTW_IDENTITY origin, TW_UINT16 msg);
    TW_UINT16 identity(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 openSource(TW_IDENTITY* wanted);
    TW_UINT16 closeSource(TW_IDENTITY* which);
    TW_UINT16 status(TW_UINT16 msg, TW_MEMREF data);
    bool anySourceBusy() const;
    void close();

    bool m_open = false;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    std::unique_ptr<SaneSession> m_sane;
    std::vector<DeviceInfo> m_devices;
    std::vector<TW_IDENTITY> m_identities;
    std::size_t m_cursor = 0;                                   // next identity for MSG_GETNEXT
    std::map<TW_UINT32, std::unique_ptr<DataSource>> m_sources; // the open ones, by Id
};

} // namespace dsm
