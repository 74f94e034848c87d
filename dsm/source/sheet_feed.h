// The sheets of one scan, from the first transfer request to the end of the
// feeder: starting each sheet, reading its page (on a worker thread behind
// the progress window when there is one), leaving blank pages out, and the
// one end-of-page and cancel path that the native, memory and file transfers
// share. Answers are TWAIN outcomes; nothing thrown leaves this class.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/device/status_map.h"
#include "dsm/image/page_image.h"
#include "dsm/source/device_offer.h"
#include "twain/Twain.h"

#include <functional>
#include <optional>

namespace dsm {

class SourceUi;

class SheetFeed
{
public:
    using UiProvider = std::function<SourceUi*()>;

    SheetFeed(ScanDevice& device, UiProvider ui);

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

    // A page is being read (behind the progress window's event loop).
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
    // Reads the started sheet's page; the outcome of a failed read.
    std::optional<TwainOutcome> readSheet(PageImage& page);
    void hold(PageImage page);

    ScanDevice& m_device;
    UiProvider m_ui;
    ScanSettings m_settings;
    void* m_parent = nullptr;

    Sheet m_sheet = Sheet::Ended;
    TwainOutcome m_failure{TWRC_SUCCESS, TWCC_SUCCESS};
    std::optional<TwainOutcome> m_deferred; // found by next(), told by page()
    SANE_Status m_startStatus = SANE_STATUS_GOOD;
    bool m_reading = false;

    PageImage m_page;
    TW_IMAGEINFO m_info{};
    bool m_infoKnown = false;
    PixelLayout m_lastLayout = PixelLayout::Bgr24;
    std::int32_t m_rowsSent = 0;
};

} // namespace dsm
