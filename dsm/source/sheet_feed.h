// The sheets of one scan, from the first transfer request to the end of the
// feeder: starting each sheet and reading its page (on a worker thread behind
// the progress window when there is one, so "Cancelar" reaches a driver that
// hangs), leaving blank pages out, and the one end-of-page and cancel path
// that the native, memory and file transfers share. A driver that stopped is
// told to the clerk in the source's own box. Answers are TWAIN outcomes;
// nothing thrown leaves this class.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/device/status_map.h"
#include "dsm/image/page_image.h"
#include "dsm/source/device_offer.h"
#include "twain/Twain.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace dsm {

class SourceUi;

class SheetFeed
{
public:
    using UiProvider = std::function<SourceUi*()>;

    // `title` heads the source's boxes.
    SheetFeed(ScanDevice& device, UiProvider ui, std::string title);

    // A new scan with these settings (MSG_XFERREADY): nothing started yet.
    void begin(const ScanSettings& settings, void* parentHandle);

    // The page of the current sheet, read now unless it is here already. A
    // failure or cancel ends the sheet; the transfer answers with it.
    TwainOutcome page();
    PageImage& heldPage() { return m_page; }
    // The description of the current sheet's page, once it was read.
    const TW_IMAGEINFO* info() const { return m_infoKnown ? &m_info : nullptr; }
    std::optional<PixelLayout> layout() const;

    // Rows of a memory transfer handed out so far.
    std::int32_t rowsSent() const { return m_rowsSent; }
    void addRowsSent(std::int32_t rows) { m_rowsSent += rows; }

    // End of page: every byte of the page went out.
    void delivered();

    // MSG_ENDXFER: ends the current sheet and, on a feeder, starts the next.
    // True when another page follows; a failure found here is told at the
    // next page request.
    bool next();

    // MSG_RESET, or the source disabled: the scan is over.
    void stop();

    // A sheet is being started or read (behind the progress window's event loop).
    bool reading() const { return m_reading; }

private:
    enum class Sheet {
        Unstarted, // its sane_start is still to come
        Started,
        Held,      // its page is in m_page
        Delivered, // its page went out
        Failed,    // reading it failed or was cancelled
        Ended,     // the scan is over
    };
    enum class Fetch {
        Page,
        Empty,   // no sheet (left) in the feeder, or its start was cancelled
        Failure, // m_failure says why
    };

    // Starts sheets and reads them until a page to keep is held.
    Fetch fetch();
    // Starts the sheet when `start` says so, then reads its page; the outcome
    // of a failed start or read. A start that finds no sheet is Fetch::Empty.
    std::optional<TwainOutcome> readSheet(bool start, PageImage& page, bool& empty);
    // Runs `work` behind the progress window (shown after `showAfter`) or
    // here; "Cancelar" sets `cancel` and cancels the device. False when the
    // program is ending.
    bool runDeviceWork(const std::function<void()>& work, std::atomic<bool>& cancel,
                       std::atomic<int>& percent, std::chrono::milliseconds showAfter);
    // The outcome of a failed start or read: the driver's fault told once.
    TwainOutcome failed(SANE_Status status, const TwainOutcome& otherwise);
    void hold(PageImage page);

    ScanDevice& m_device;
    UiProvider m_ui;
    std::string m_title;
    ScanSettings m_settings;
    void* m_parent = nullptr;

    Sheet m_sheet = Sheet::Ended;
    TwainOutcome m_failure{TWRC_SUCCESS, TWCC_SUCCESS};
    std::optional<TwainOutcome> m_deferred; // found by next(), told by page()
    SANE_Status m_startStatus = SANE_STATUS_GOOD;
    bool m_reading = false;
    bool m_faultTold = false; // the driver's fault, in this scan
    bool m_ending = false;    // the program ends: no sheet is started any more

    PageImage m_page;
    TW_IMAGEINFO m_info{};
    bool m_infoKnown = false;
    PixelLayout m_lastLayout = PixelLayout::Bgr24;
    std::int32_t m_rowsSent = 0;
};

} // namespace dsm
