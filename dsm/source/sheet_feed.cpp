#include "dsm/source/sheet_feed.h"

#include "dsm/image/blank_page.h"
#include "dsm/image/page_reader.h"
#include "dsm/source/driver_fault.h"
#include "dsm/source/source_ui.h"

#include <atomic>
#include <cmath>
#include <new>

namespace dsm {

namespace {

using namespace std::chrono_literals;

// The start of the next sheet of a feeder is quick unless the driver hangs:
// its progress window only shows when it is not.
constexpr std::chrono::milliseconds kStartShowAfter = 300ms;

// A start that found no sheet, or was cancelled before it found one.
bool noSheet(SANE_Status status)
{
    return status == SANE_STATUS_NO_DOCS || status == SANE_STATUS_CANCELLED;
}

TW_FIX32 fix32Of(double value)
{
    TW_FIX32 fix{};
    if (!(value > 0 && value < 32767))
        return fix;
    const auto scaled = static_cast<std::int32_t>(std::lround(value * 65536.0));
    fix.Whole = static_cast<TW_INT16>(scaled >> 16);
    fix.Frac = static_cast<TW_UINT16>(scaled & 0xFFFF);
    return fix;
}

TW_IMAGEINFO describe(const PageImage& page)
{
    TW_IMAGEINFO info{};
    info.XResolution = info.YResolution = fix32Of(page.dotsPerInch());
    info.ImageWidth = page.width();
    info.ImageLength = page.height();
    info.Planar = TW_FALSE;
    info.Compression = TWCP_NONE;
    switch (page.layout()) {
    case PixelLayout::BlackWhite1:
        info.SamplesPerPixel = 1;
        info.BitsPerSample[0] = 1;
        info.BitsPerPixel = 1;
        info.PixelType = TWPT_BW;
        break;
    case PixelLayout::Gray8:
        info.SamplesPerPixel = 1;
        info.BitsPerSample[0] = 8;
        info.BitsPerPixel = 8;
        info.PixelType = TWPT_GRAY;
        break;
    case PixelLayout::Bgr24:
        info.SamplesPerPixel = 3;
        info.BitsPerSample[0] = info.BitsPerSample[1] = info.BitsPerSample[2] = 8;
        info.BitsPerPixel = 24;
        info.PixelType = TWPT_RGB;
        break;
    }
    return info;
}

} // namespace

SheetFeed::SheetFeed(ScanDevice& device, UiProvider ui, std::string title)
    : m_device(device), m_ui(std::move(ui)), m_title(std::move(title))
{
}

void SheetFeed::begin(const ScanSettings& settings, void* parentHandle)
{
    m_settings = settings;
    m_parent = parentHandle;
    m_sheet = Sheet::Unstarted;
    m_deferred.reset();
    m_page = PageImage();
    m_infoKnown = false;
    m_rowsSent = 0;
    m_faultTold = false;
    m_ending = false;
}

std::optional<PixelLayout> SheetFeed::layout() const
{
    if (m_page.valid())
        return m_page.layout();
    if (m_infoKnown)
        return m_lastLayout;
    return std::nullopt;
}

bool SheetFeed::runDeviceWork(const std::function<void()>& work, std::atomic<bool>& cancel,
                              std::atomic<int>& percent, std::chrono::milliseconds showAfter)
{
    m_reading = true;
    bool finished = true;
    if (SourceUi* ui = m_ui ? m_ui() : nullptr) {
        // Straight to the device as well: a call blocked inside the driver
        // would not see the flag until it returns.
        finished = ui->runWithProgress(
            work, percent,
            [&] {
                cancel = true;
                m_device.cancel();
            },
            m_parent, showAfter);
    } else {
        work();
    }
    m_reading = false;
    if (!finished)
        m_ending = true;
    return finished;
}

TwainOutcome SheetFeed::failed(SANE_Status status, const TwainOutcome& otherwise)
{
    if (status == SANE_STATUS_CANCELLED || m_faultTold)
        return otherwise;
    const DriverFault fault = m_device.fault();
    if (fault == DriverFault::None)
        return otherwise;
    m_faultTold = true;
    tellDriverFault(fault, DriverMoment::Scanning, m_ui ? m_ui() : nullptr, m_title, m_parent);
    return {TWRC_FAILURE, TWCC_OPERATIONERROR};
}

std::optional<TwainOutcome> SheetFeed::readSheet(bool start, PageImage& page, bool& empty)
{
    empty = false;
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    PageRead read;
    m_startStatus = SANE_STATUS_GOOD;
    // Runs on the progress window's worker thread: nothing may leave it.
    const auto work = [&]() noexcept {
        try {
            if (start && !cancel.load())
                m_startStatus = m_device.start();
            if (m_startStatus == SANE_STATUS_GOOD)
                read = readPage(m_device, m_settings.dotsPerInch, cancel, percent);
            else
                read.status = m_startStatus;
        } catch (const std::bad_alloc&) {
            read = PageRead{SANE_STATUS_NO_MEM, PageBuilder::Result::Ok, PageImage()};
        } catch (...) {
            read = PageRead{SANE_STATUS_IO_ERROR, PageBuilder::Result::Ok, PageImage()};
        }
    };
    if (!runDeviceWork(work, cancel, percent, 0ms)) {
        // The program is ending: the scan stops here, as a failure, so the
        // pages stored so far stay where they are.
        m_device.cancel();
        return TwainOutcome{TWRC_FAILURE, TWCC_BUMMER};
    }
    // "Cancelar" taken while the window was still up counts, also when the
    // sheet's last bytes came in meanwhile: the user asked for the scan to stop.
    if (cancel.load() && read.status == SANE_STATUS_GOOD) {
        read.status = SANE_STATUS_CANCELLED;
        read.page = PageImage();
    }
    if (m_startStatus != SANE_STATUS_GOOD) {
        m_device.cancel();
        if (noSheet(m_startStatus)) {
            empty = true;
            return std::nullopt;
        }
        return failed(m_startStatus, outcomeOf(m_startStatus));
    }

    if (read.status != SANE_STATUS_GOOD) {
        m_device.cancel();
        if (read.build == PageBuilder::Result::Unsupported)
            return TwainOutcome{TWRC_FAILURE, TWCC_BUMMER};
        return failed(read.status, outcomeOf(read.status));
    }
    page = std::move(read.page);
    return std::nullopt;
}

void SheetFeed::hold(PageImage page)
{
    m_page = std::move(page);
    m_info = describe(m_page);
    m_infoKnown = true;
    m_lastLayout = m_page.layout();
    m_rowsSent = 0;
    m_sheet = Sheet::Held;
}

SheetFeed::Fetch SheetFeed::fetch()
{
    for (;;) {
        if (m_ending) {
            m_failure = {TWRC_FAILURE, TWCC_BUMMER};
            return Fetch::Failure;
        }
        const bool start = m_sheet == Sheet::Unstarted;
        PageImage page;
        bool empty = false;
        const std::optional<TwainOutcome> failure = readSheet(start, page, empty);
        if (empty)
            return Fetch::Empty;
        if (start)
            m_sheet = Sheet::Started;
        if (failure) {
            m_failure = *failure;
            return Fetch::Failure;
        }
        if (m_settings.discardBlank && m_settings.feeder && isBlankPage(page)) {
            m_sheet = Sheet::Unstarted; // the next sane_start feeds the next sheet
            continue;
        }
        hold(std::move(page));
        return Fetch::Page;
    }
}

TwainOutcome SheetFeed::page()
{
    switch (m_sheet) {
    case Sheet::Held:
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    case Sheet::Delivered: // this sheet's page went out already
    case Sheet::Failed:
    case Sheet::Ended:
        return {TWRC_FAILURE, TWCC_SEQERROR};
    case Sheet::Unstarted:
    case Sheet::Started:
        break;
    }
    if (m_deferred) {
        const TwainOutcome told = *m_deferred;
        m_deferred.reset();
        m_sheet = Sheet::Failed;
        return told;
    }
    switch (fetch()) {
    case Fetch::Page:
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    case Fetch::Empty:
        // No page to give: the feeder was empty (or held only blank pages).
        m_sheet = Sheet::Failed;
        return outcomeOf(m_startStatus);
    case Fetch::Failure:
        break;
    }
    m_sheet = Sheet::Failed;
    return m_failure;
}

void SheetFeed::delivered()
{
    m_page = PageImage();
    m_sheet = Sheet::Delivered;
}

bool SheetFeed::next()
{
    const bool pageDone = m_sheet == Sheet::Held || m_sheet == Sheet::Delivered;
    m_page = PageImage();
    m_infoKnown = false;
    m_rowsSent = 0;
    if (!pageDone || !m_settings.feeder) {
        stop();
        return false;
    }
    m_sheet = Sheet::Unstarted;
    if (!m_settings.discardBlank) {
        // Only started here, so the count tells whether a sheet follows; its
        // page is read at its transfer.
        std::atomic<bool> cancel{false};
        std::atomic<int> percent{0};
        const auto work = [&]() noexcept {
            try {
                m_startStatus = m_device.start();
            } catch (...) {
                m_startStatus = SANE_STATUS_IO_ERROR;
            }
        };
        if (!runDeviceWork(work, cancel, percent, kStartShowAfter)) {
            stop(); // the program is ending
            return false;
        }
        if (m_startStatus == SANE_STATUS_GOOD && !cancel.load()) {
            m_sheet = Sheet::Started;
            return true;
        }
        m_device.cancel();
        if (cancel.load()) {
            // "Cancelar" in the window: the next transfer reports the cancel,
            // as one during a page read would.
            m_deferred = TwainOutcome{TWRC_CANCEL, TWCC_SUCCESS};
            return true;
        }
        if (noSheet(m_startStatus)) {
            stop();
            return false;
        }
        const TwainOutcome failure = failed(m_startStatus, outcomeOf(m_startStatus));
        if (m_faultTold) {
            stop(); // the driver is gone: no sheet follows
            return false;
        }
        m_deferred = failure;
        return true;
    }
    // Blank pages left out: the next page to keep is read now, so that the
    // count never promises a page that turns out blank.
    switch (fetch()) {
    case Fetch::Page:
        return true;
    case Fetch::Empty:
        if (m_startStatus == SANE_STATUS_CANCELLED) {
            m_sheet = Sheet::Unstarted;
            m_deferred = TwainOutcome{TWRC_CANCEL, TWCC_SUCCESS};
            return true;
        }
        stop();
        return false;
    case Fetch::Failure:
        break;
    }
    if (m_faultTold || m_ending) {
        stop(); // the driver is gone, or the program ends: no sheet follows
        return false;
    }
    m_sheet = Sheet::Unstarted;
    m_deferred = m_failure;
    return true;
}

void SheetFeed::stop()
{
    m_device.cancel();
    m_page = PageImage();
    m_infoKnown = false;
    m_rowsSent = 0;
    m_deferred.reset();
    m_sheet = Sheet::Ended;
}

} // namespace dsm
