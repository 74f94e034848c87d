// The data source manager: its own triplets (open/close DSM, the source
// identities, open/close a source, its status) and the routing of every other
// triplet to the open source that pDest names. The sources are the devices
// the backend lists, listed afresh at each MSG_OPENDSM.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/protocol/twain_state.h"
#include "dsm/source/data_source.h"
#include "twain/Twain.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace dsm {

class SourceManager
{
public:
    // Makes the backend at MSG_OPENDSM (null: it cannot start); the backend
    // lives until MSG_CLOSEDSM.
    using BackendFactory = std::function<std::unique_ptr<DeviceBackend>()>;

    // SANE (through its helper process) and the Qt windows.
    SourceManager();
    SourceManager(BackendFactory backend, SheetFeed::UiProvider ui);
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data);

    // Records a failure that happened outside the state machine (an exception).
    void noteFailure(TW_UINT16 conditionCode) { m_condition = conditionCode; }

    // The TW_IDENTITY of each device, in the list's order. Devices of the same
    // vendor and model get the distinctive end of their device name after the
    // model, so a source list tells them apart.
    static std::vector<TW_IDENTITY> identitiesOf(const std::vector<DeviceInfo>& devices,
                                                 TW_UINT32 firstId);

private:
    TW_UINT16 fail(TW_UINT16 conditionCode);
    TwainState state() const;
    TW_UINT16 parent(pTW_IDENTITY origin, TW_UINT16 msg);
    // DAT_ENTRYPOINT: DSM_Entry and the memory functions, from state 3 on.
    TW_UINT16 entryPoints(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 identity(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 openSource(TW_IDENTITY* wanted);
    TW_UINT16 closeSource(TW_IDENTITY* which);
    bool anySourceReading() const;
    void close();

    BackendFactory m_makeBackend;
    SheetFeed::UiProvider m_ui;
    bool m_open = false;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    std::unique_ptr<DeviceBackend> m_backend;
    std::vector<DeviceInfo> m_devices;
    std::vector<TW_IDENTITY> m_identities;
    std::size_t m_cursor = 0;                                   // next identity for MSG_GETNEXT
    std::map<TW_UINT32, std::unique_ptr<DataSource>> m_sources; // the open ones, by Id
};

} // namespace dsm
