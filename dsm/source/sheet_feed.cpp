#include "dsm/source/sheet_feed.h"

#include "dsm/image/blank_page.h"
#include "dsm/image/page_reader.h"
#include "dsm/source/source_ui.h"

#include <atomic>
#include <cmath>
#include <new>

namespace dsm {

namespace {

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

SheetFeed::SheetFeed(ScanDevice& device, UiProvider ui) : m_device(device), m_ui(std::move(ui)) {}

void SheetFeed::begin(const ScanSettings& settings, void* parentHandle)
{
    m_settings = settings;
    m_parent = parentHandle;
    m_sheet = Sheet::Unstarted;
    m_deferred.reset();
    m_page = PageImage();
    m_infoKnown = false;
    m_rowsSent = 0;
}

std::optional<PixelLayout> SheetFeed::layout() const
{
    if (m_page.valid())
        return m_page.layout();
    if (m_infoKnown)
        return m_lastLayout;
    return std::nullopt;
}

std::optional<TwainOutcome> SheetFeed::readSheet(PageImage& page)
{
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    PageRead read;
    // Runs on the progress window's worker thread: nothing may leave it.
    const auto work = [&]() noexcept {
        try {
            read = readPage(m_device, m_settings.dotsPerInch, cancel, percent);
        } catch (const std::bad_alloc&) {
            read = PageRead{SANE_STATUS_NO_MEM, PageBuilder::Result::Ok, PageImage()};
        } catch (...) {
            read = PageRead{SANE_STATUS_IO_ERROR, PageBuilder::Result::Ok, PageImage()};
        }
    };
    m_reading = true;
    if (SourceUi* ui = m_ui ? m_ui() : nullptr) {
        // Straight to the device as well: a read blocked inside the backend
        // would not see the flag until it returns.
        ui->runWithProgress(
            work, percent,
            [&] {
                cancel = true;
                m_device.cancel();
            },
            m_parent);
    } else {
        work();
    }
    m_reading = false;
    // "Cancelar" taken while the window was still up counts, also when the
    // sheet's last bytes came in meanwhile: the user asked for the scan to stop.
    if (cancel.load() && read.status == SANE_STATUS_GOOD) {
        read.status = SANE_STATUS_CANCELLED;
        read.page = PageImage();
    }

    if (read.status != SANE_STATUS_GOOD) {
        m_device.cancel();
        if (read.build == PageBuilder::Result::Unsupported)
            return TwainOutcome{TWRC_FAILURE, TWCC_BUMMER};
        return outcomeOf(read.status);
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
        if (m_sheet == Sheet::Unstarted) {
            m_startStatus = m_device.start();
            if (m_startStatus != SANE_STATUS_GOOD) {
                m_device.cancel();
                if (m_startStatus == SANE_STATUS_NO_DOCS || m_startStatus == SANE_STATUS_CANCELLED)
                    return Fetch::Empty;
                m_failure = outcomeOf(m_startStatus);
                return Fetch::Failure;
            }
            m_sheet = Sheet::Started;
        }
        PageImage page;
        if (const std::optional<TwainOutcome> failed = readSheet(page)) {
            m_failure = *failed;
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
        m_startStatus = m_device.start();
        if (m_startStatus == SANE_STATUS_GOOD) {
            m_sheet = Sheet::Started;
            return true;
        }
        m_device.cancel();
        if (m_startStatus == SANE_STATUS_NO_DOCS || m_startStatus == SANE_STATUS_CANCELLED) {
            stop();
            return false;
        }
        m_deferred = outcomeOf(m_startStatus);
        return true;
    }
    // Blank pages left out: the next page to keep is read now, so that the
    // count never promises a page that turns out blank.
    switch (fetch()) {
    case Fetch::Page:
        return true;
    case Fetch::Empty:
        stop();
        return false;
    case Fetch::Failure:
        break;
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
