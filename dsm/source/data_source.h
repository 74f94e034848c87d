// One TWAIN data source over one scan device, in the standard's states 4
// (open) to 7 (transferring). The manager routes every triplet addressed to
// the source here; the triplet table decides what the current state takes.
// Answers are codes; nothing thrown crosses this class.
//
// The parts, by file: data_source.cpp (dispatch, enabling, events, the
// settings window), transfers.cpp (image info and the native, memory and file
// transfers), capabilities.cpp, sheet_feed.cpp (the sheets of a scan),
// device_offer.cpp (what the device offers and setting it).
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/protocol/twain_state.h"
#include "dsm/source/device_offer.h"
#include "dsm/source/sheet_feed.h"
#include "twain/Twain.h"

#include <memory>
#include <optional>
#include <string>

namespace dsm {

class SourceWindowHandle;

// Where a file transfer writes when the application names no file: the
// temporary folder, one name per process and source.
std::string defaultTransferFile(TW_UINT32 sourceId);

class DataSource
{
public:
    // `device` is open; `ui` gives the windows when they can be shown.
    DataSource(DeviceInfo info, const TW_IDENTITY& identity, std::unique_ptr<ScanDevice> device,
               SheetFeed::UiProvider ui);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    const TW_IDENTITY& identity() const { return m_identity; }
    TwainState state() const { return m_state; }
    // A page is being read inside a nested event loop.
    bool reading() const { return m_feed.reading(); }

    TW_UINT16 entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    TW_UINT16 fail(TW_UINT16 conditionCode);
    TW_UINT16 answer(const TwainOutcome& outcome);

    // data_source.cpp
    TW_UINT16 userInterface(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 processEvent(TW_MEMREF data);
    TW_UINT16 pendingXfers(TW_UINT16 msg, TW_MEMREF data);
    void showWindow();
    void closeWindow();
    ScanChoices keptChoices(const DeviceOffer& offer);
    void useChoices(const ScanChoices& choices);

    // transfers.cpp
    TW_UINT16 imageInfo(TW_MEMREF data);
    TW_UINT16 palette(TW_MEMREF data);
    TW_UINT16 setupMemXfer(TW_MEMREF data);
    TW_UINT16 setupFileXfer(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 nativeXfer(TW_MEMREF data);
    TW_UINT16 memXfer(TW_MEMREF data);
    TW_UINT16 fileXfer();
    TW_UINT16 preparePage();
    TW_UINT16 pageSent();
    PixelLayout currentLayout() const;

    // capabilities.cpp
    TW_UINT16 capability(TW_UINT16 msg, TW_MEMREF data);
    bool discardBlankNow();
    // The scan settings capabilities (pixel type, resolution, feeder, duplex, sizes).
    TW_UINT16 scanCapability(TW_UINT16 id, TW_UINT16 msg, TW_CAPABILITY& cap);
    // `kept` with what the application set through capabilities.
    void applyAsked(const DeviceOffer& offer, ScanChoices& kept) const;

    DeviceInfo m_info;
    TW_IDENTITY m_identity;
    std::unique_ptr<ScanDevice> m_device;
    SheetFeed::UiProvider m_ui;
    SheetFeed m_feed;
    std::unique_ptr<SourceWindowHandle> m_window;

    TwainState m_state = TwainState::SourceOpen;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    std::optional<TW_UINT16> m_pending; // notification for the next MSG_PROCESSEVENT
    void* m_parent = nullptr;
    ScanSettings m_settings; // of the choices applied last

    std::string m_fileName;
    TW_UINT16 m_xferMech = TWSX_NATIVE;
    std::optional<bool> m_discardBlank; // set by the application for this session
    // Set by the application through capabilities for this open source; they
    // win over sources.ini until the source's window is used.
    struct AskedChoices
    {
        std::optional<std::string> mode; // a value of the device's mode option
        std::optional<int> resolution;
        std::optional<bool> feeder, duplex;
        std::optional<std::string> pageSize; // a paper key; "" the whole area
    };
    AskedChoices m_asked;
};

} // namespace dsm
