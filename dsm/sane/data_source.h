// One TWAIN data source over one SANE device, in the standard's states 4
// (open) to 7 (transferring). The manager routes every triplet addressed to
// the source here. Answers are codes; nothing thrown crosses this class.
#pragma once

#include "dsm/sane/page_image.h"
#include "dsm/sane/sane_device.h"
#include "dsm/sane/sane_session.h"
#include "dsm/sane/scan_choices.h"
#include "dsm/sane/status_map.h"
#include "twain/Twain.h"

#include <memory>
#include <optional>
#include <string>

namespace dsm {

class SourceWindow;

class DataSource
{
public:
    DataSource(DeviceInfo device, const TW_IDENTITY& identity);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // Opens the SANE device (MSG_OPENDS).
    TwainOutcome open();

    const TW_IDENTITY& identity() const { return m_identity; }
    int state() const { return m_state; }
    // A page is being read inside a nested event loop.
    bool busy() const { return m_busy; }

    TW_UINT16 entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    TW_UINT16 fail(TW_UINT16 conditionCode);
    TW_UINT16 answer(const TwainOutcome& outcome);

    TW_UINT16 userInterface(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 processEvent(TW_MEMREF data);
    TW_UINT16 status(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 capability(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 pendingXfers(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 setupMemXfer(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 setupFileXfer(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 imageInfo(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 palette(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 nativeXfer(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 memXfer(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 fileXfer(TW_UINT16 msg, TW_MEMREF data);

    ScanChoices choicesFor(const ScanChoices& wanted) const;
    void applyChoices(const ScanChoices& choices);
    void showWindow(void* parentHandle);
    void closeWindow();

    // Reads the current sheet unless it is already here; TWRC_SUCCESS when
    // m_page holds it.
    TW_UINT16 ensurePage();
    // Back to state 5: the scan is over, nothing pending.
    void endScan();
    bool feederSelected() const;
    PixelLayout currentLayout() const;

    DeviceInfo m_device;
    TW_IDENTITY m_identity;
    std::unique_ptr<SaneDevice> m_sane;
    std::unique_ptr<SourceWindow> m_window;

    int m_state = 4;
    bool m_busy = false;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    std::optional<TW_UINT16> m_pending; // notification for the next MSG_PROCESSEVENT

    void* m_parent = nullptr;
    bool m_sheetStarted = false;   // sane_start succeeded for the current sheet
    bool m_transferFailed = false; // the last image request failed or was cancelled
    std::optional<TwainOutcome>
        m_deferred; // a failed start of the next sheet, told at its transfer
    PageImage m_page;
    bool m_pageRead = false; // the current sheet was read (it may have been handed over since)
    TW_IMAGEINFO m_info{};
    TW_UINT32 m_pageStride = 0;
    double m_dotsPerInch = 0; // of the choices applied last
    bool m_feeder = false;    // the choices applied last scan from the feeder
    std::int32_t m_stripRow = 0;
    PixelLayout m_lastLayout = PixelLayout::Bgr24;
    std::string m_fileName;
    TW_UINT16 m_xferMech = TWSX_NATIVE;
};

} // namespace dsm
