#include "dsm/sane/data_source.h"

#include "dsm/sane/page_reader.h"
#include "dsm/sane/progress_window.h"
#include "dsm/sane/source_window.h"
#include "platform/system/global_memory.h"

#include "dsm/sane/status_map.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace dsm {

namespace {

bool containsNoCase(const std::string& text, const char* part)
{
    return QString::fromStdString(text).contains(QLatin1String(part), Qt::CaseInsensitive);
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

// A TW_ENUMERATION of TWTY_UINT16 items in a global block the application frees.
void* uint16Enumeration(const std::vector<TW_UINT16>& items, TW_UINT32 current, TW_UINT32 fallback)
{
    const std::size_t size = offsetof(TW_ENUMERATION, ItemList) + 2 * items.size();
    auto* block = static_cast<std::uint8_t*>(platform::globalAlloc(size));
    if (!block)
        return nullptr;
    TW_ENUMERATION head{};
    head.ItemType = TWTY_UINT16;
    head.NumItems = static_cast<TW_UINT32>(items.size());
    head.CurrentIndex = current;
    head.DefaultIndex = fallback;
    std::memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
    std::memcpy(block + offsetof(TW_ENUMERATION, ItemList), items.data(), 2 * items.size());
    return block;
}

std::string defaultFileName(TW_UINT32 id)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp == '/' ? tmp : "/tmp";
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/veltorscan-" + std::to_string(::getpid()) + "-" + std::to_string(id) + ".bmp";
}

} // namespace

DataSource::DataSource(DeviceInfo device, const TW_IDENTITY& identity)
    : m_device(std::move(device)), m_identity(identity), m_fileName(defaultFileName(identity.Id))
{
}

DataSource::~DataSource()
{
    closeWindow();
}

TwainOutcome DataSource::open()
{
    const SANE_Status status = SaneDevice::open(m_device.name, m_sane);
    if (status != SANE_STATUS_GOOD)
        return outcomeOf(status);
    return {TWRC_SUCCESS, TWCC_SUCCESS};
}

TW_UINT16 DataSource::fail(TW_UINT16 conditionCode)
{
    m_condition = conditionCode;
    return TWRC_FAILURE;
}

TW_UINT16 DataSource::answer(const TwainOutcome& outcome)
{
    if (outcome.returnCode != TWRC_SUCCESS)
        m_condition = outcome.conditionCode;
    return outcome.returnCode;
}

TW_UINT16 DataSource::entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (m_busy) {
        // Our own progress loop hands the application's messages back to us:
        // none of them is ours, and nothing else may run now.
        if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT)
            return TWRC_NOTDSEVENT;
        if (dg == DG_CONTROL && dat == DAT_STATUS)
            return status(msg, data);
        return fail(TWCC_SEQERROR);
    }
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_USERINTERFACE:
            return userInterface(msg, data);
        case DAT_EVENT:
            return msg == MSG_PROCESSEVENT ? processEvent(data) : fail(TWCC_BADPROTOCOL);
        case DAT_STATUS:
            return status(msg, data);
        case DAT_CAPABILITY:
            return capability(msg, data);
        case DAT_PENDINGXFERS:
            return pendingXfers(msg, data);
        case DAT_SETUPMEMXFER:
            return setupMemXfer(msg, data);
        case DAT_SETUPFILEXFER:
            return setupFileXfer(msg, data);
        default:
            return fail(TWCC_BADPROTOCOL);
        }
    }
    if (dg == DG_IMAGE) {
        switch (dat) {
        case DAT_IMAGEINFO:
            return imageInfo(msg, data);
        case DAT_PALETTE8:
            return palette(msg, data);
        case DAT_IMAGENATIVEXFER:
            return nativeXfer(msg, data);
        case DAT_IMAGEMEMXFER:
            return memXfer(msg, data);
        case DAT_IMAGEFILEXFER:
            return fileXfer(msg, data);
        default:
            return fail(TWCC_BADPROTOCOL);
        }
    }
    return fail(TWCC_BADPROTOCOL);
}

// ---- enabling, the window, notifications ----

TW_UINT16 DataSource::userInterface(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg == MSG_ENABLEDS) {
        if (m_state != 4)
            return fail(TWCC_SEQERROR);
        if (!data)
            return fail(TWCC_BADVALUE);
        const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
        m_parent = ui->hParent;
        m_transferFailed = false;
        m_deferred.reset();
        m_pending.reset();
        TW_UINT16 rc = TWRC_SUCCESS;
        if (ui->ShowUI) {
            if (canShowWindows()) {
                showWindow(m_parent);
                m_state = 5;
                return TWRC_SUCCESS;
            }
            // No user interface in this process: scan with the kept choices and say so.
            rc = TWRC_CHECKSTATUS;
            m_condition = TWCC_SUCCESS;
        }
        applyChoices(choicesFor(loadScanChoices(m_device.name)));
        m_pending = MSG_XFERREADY;
        m_state = 5;
        return rc;
    }
    if (msg == MSG_DISABLEDS) {
        // Also taken in states 6 and 7: an application that saw a cancelled
        // transfer may disable without ending it first.
        if (m_state < 5)
            return fail(TWCC_SEQERROR);
        endScan();
        closeWindow();
        m_pending.reset();
        m_state = 4;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

void DataSource::showWindow(void* parentHandle)
{
    closeWindow();
    SourceWindowOptions options;
    options.title = "Escáner " + m_device.model;
    options.modes = m_sane->stringChoices(SANE_NAME_SCAN_MODE);
    options.resolutions = m_sane->resolutionChoices();
    options.sources = m_sane->stringChoices(SANE_NAME_SCAN_SOURCE);
    options.current = choicesFor(loadScanChoices(m_device.name));
    m_window = std::make_unique<SourceWindow>(
        options, widgetForHandle(parentHandle),
        [this](const ScanChoices& choices) {
            const ScanChoices kept = choicesFor(choices);
            saveScanChoices(m_device.name, kept);
            applyChoices(kept);
            m_pending = MSG_XFERREADY;
        },
        [this] { m_pending = MSG_CLOSEDSREQ; });
    m_window->show();
}

void DataSource::closeWindow()
{
    if (!m_window)
        return;
    if (!canShowWindows()) {
        // The application object is gone (process exit): a widget cannot be
        // destroyed any more, and the process is ending anyway.
        (void)m_window.release();
        return;
    }
    m_window->dismiss();
    m_window.reset();
}

TW_UINT16 DataSource::processEvent(TW_MEMREF data)
{
    if (m_state < 5)
        return fail(TWCC_SEQERROR);
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* event = static_cast<TW_EVENT*>(data);
    if (!m_pending) {
        event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    event->TWMessage = *m_pending;
    m_pending.reset();
    if (event->TWMessage == MSG_XFERREADY) {
        m_state = 6;
        m_sheetStarted = false;
        m_transferFailed = false;
    }
    return TWRC_DSEVENT;
}

TW_UINT16 DataSource::status(TW_UINT16 msg, TW_MEMREF data)
{
    return answerStatus(msg, data, m_condition);
}

// ---- scan settings ----

ScanChoices DataSource::choicesFor(const ScanChoices& wanted) const
{
    ScanChoices choices;
    const auto has = [](const std::vector<std::string>& list, const std::string& value) {
        return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
    };

    const std::vector<std::string> modes = m_sane->stringChoices(SANE_NAME_SCAN_MODE);
    if (has(modes, wanted.mode)) {
        choices.mode = wanted.mode;
    } else {
        for (const std::string& mode : modes)
            if (containsNoCase(mode, "color") || containsNoCase(mode, "colour")) {
                choices.mode = mode;
                break;
            }
        if (choices.mode.empty())
            choices.mode = m_sane->stringValue(SANE_NAME_SCAN_MODE).value_or("");
    }

    const std::vector<std::string> sources = m_sane->stringChoices(SANE_NAME_SCAN_SOURCE);
    if (has(sources, wanted.source))
        choices.source = wanted.source;
    else if (!sources.empty())
        choices.source = sources.front();

    const std::vector<int> resolutions = m_sane->resolutionChoices();
    const int target = wanted.resolution > 0 ? wanted.resolution : 300;
    for (int dpi : resolutions)
        if (choices.resolution == 0 ||
            std::abs(dpi - target) < std::abs(choices.resolution - target))
            choices.resolution = dpi;
    return choices;
}

void DataSource::applyChoices(const ScanChoices& choices)
{
    // Source and mode first: they may change what the resolution and the area allow.
    if (!choices.source.empty())
        m_sane->setString(SANE_NAME_SCAN_SOURCE, choices.source);
    if (!choices.mode.empty())
        m_sane->setString(SANE_NAME_SCAN_MODE, choices.mode);
    if (choices.resolution > 0)
        m_sane->setResolution(choices.resolution);
    m_sane->setWholeArea();
    // Backends refuse option reads while scanning: keep it for the pages.
    m_dotsPerInch = m_sane->resolution().value_or(choices.resolution);
    const std::string source = m_sane->stringValue(SANE_NAME_SCAN_SOURCE).value_or(choices.source);
    m_feeder = containsNoCase(source, "adf") || containsNoCase(source, "feeder");
}

bool DataSource::feederSelected() const
{
    return m_feeder;
}

PixelLayout DataSource::currentLayout() const
{
    if (m_page.valid())
        return m_page.layout();
    if (m_state >= 6 && m_pageRead)
        return m_lastLayout;
    SANE_Parameters p{};
    if (m_sane->parameters(p) == SANE_STATUS_GOOD) {
        int format; // may hold a kind beyond the enum's values
        std::memcpy(&format, &p.format, sizeof format);
        if (format == SANE_FRAME_GRAY)
            return p.depth == 1 ? PixelLayout::BlackWhite1 : PixelLayout::Gray8;
        return PixelLayout::Bgr24;
    }
    return m_lastLayout;
}

// ---- the page ----

TW_UINT16 DataSource::ensurePage()
{
    if (m_page.valid())
        return TWRC_SUCCESS;
    if (m_pageRead)
        return fail(TWCC_SEQERROR); // this sheet was transferred already
    if (m_deferred) {
        const TwainOutcome outcome = *m_deferred;
        m_deferred.reset();
        m_transferFailed = true;
        return answer(outcome);
    }
    if (!m_sheetStarted) {
        const SANE_Status started = m_sane->start();
        if (started != SANE_STATUS_GOOD) {
            m_sane->cancel();
            m_transferFailed = true;
            return answer(outcomeOf(started));
        }
        m_sheetStarted = true;
    }

    const double dpi = m_dotsPerInch;
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    PageRead read;
    m_busy = true;
    runWithProgress(
        [&] {
            try {
                read = readPage(*m_sane, dpi, cancel, percent);
            } catch (const std::bad_alloc&) {
                m_sane->cancel();
                read.status = SANE_STATUS_NO_MEM;
            }
        },
        percent, cancel, m_parent);
    m_busy = false;

    if (read.status != SANE_STATUS_GOOD) {
        m_sane->cancel();
        m_sheetStarted = false;
        m_transferFailed = true;
        if (read.build == PageBuilder::Result::Unsupported)
            return fail(TWCC_BUMMER);
        return answer(outcomeOf(read.status));
    }
    m_page = std::move(read.page);
    m_pageRead = true;
    m_lastLayout = m_page.layout();
    m_stripRow = 0;

    TW_IMAGEINFO& info = m_info;
    info = TW_IMAGEINFO{};
    info.XResolution = info.YResolution = fix32Of(m_page.dotsPerInch());
    info.ImageWidth = m_page.width();
    info.ImageLength = m_page.height();
    info.Planar = TW_FALSE;
    info.Compression = TWCP_NONE;
    switch (m_page.layout()) {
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
    m_pageStride = static_cast<TW_UINT32>(m_page.stride());
    return TWRC_SUCCESS;
}

void DataSource::endScan()
{
    if (m_sane)
        m_sane->cancel();
    m_sheetStarted = false;
    m_page = PageImage();
    m_pageRead = false;
    m_stripRow = 0;
    m_transferFailed = false;
    m_deferred.reset();
    if (m_state > 5)
        m_state = 5;
}

TW_UINT16 DataSource::imageInfo(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (m_state < 6)
        return fail(TWCC_SEQERROR);
    if (!data)
        return fail(TWCC_BADVALUE);
    if (!m_pageRead) {
        const TW_UINT16 rc = ensurePage();
        if (rc != TWRC_SUCCESS)
            return rc;
    }
    std::memcpy(data, &m_info, sizeof m_info);
    return TWRC_SUCCESS;
}

TW_UINT16 DataSource::palette(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* record = static_cast<TW_PALETTE8*>(data);
    const PixelLayout layout = currentLayout();
    if (layout == PixelLayout::Bgr24)
        return fail(TWCC_BADPROTOCOL); // no palette for colour pictures
    std::memset(record, 0, sizeof *record);
    record->PaletteType = TWPA_GRAY;
    if (layout == PixelLayout::BlackWhite1) {
        record->NumColors = 2;
        record->Colors[0] = TW_ELEMENT8{0, 255, 255, 255};
        record->Colors[1] = TW_ELEMENT8{1, 0, 0, 0};
    } else {
        record->NumColors = 256;
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<TW_UINT8>(i);
            record->Colors[i] = TW_ELEMENT8{v, v, v, v};
        }
    }
    return TWRC_SUCCESS;
}

TW_UINT16 DataSource::nativeXfer(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (m_state != 6)
        return fail(TWCC_SEQERROR);
    if (!data)
        return fail(TWCC_BADVALUE);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS) {
        if (rc == TWRC_CANCEL)
            m_state = 7;
        return rc;
    }
    *static_cast<TW_HANDLE*>(data) = m_page.release();
    m_state = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 DataSource::memXfer(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (m_state != 6 && m_state != 7)
        return fail(TWCC_SEQERROR);
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
    std::uint8_t* out = nullptr;
    std::size_t length = xfer->Memory.Length;
    if (xfer->Memory.Flags & TWMF_HANDLE) {
        out = static_cast<std::uint8_t*>(platform::globalLock(xfer->Memory.TheMem));
        length = std::min(length, platform::globalSize(xfer->Memory.TheMem));
    } else {
        out = static_cast<std::uint8_t*>(xfer->Memory.TheMem);
    }
    if (!out || length == 0)
        return fail(TWCC_BADVALUE);

    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS) {
        if (rc == TWRC_CANCEL)
            m_state = 7;
        return rc;
    }
    const std::size_t stride = m_page.stride();
    const std::int32_t left = m_page.height() - m_stripRow;
    if (left <= 0)
        return fail(TWCC_SEQERROR);
    const auto rows = static_cast<std::int32_t>(
        std::min<std::size_t>(length / stride, static_cast<std::size_t>(left)));
    if (rows == 0)
        return fail(TWCC_BADVALUE); // the buffer cannot hold one row
    const auto width = static_cast<std::size_t>(m_page.width());
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = m_page.row(m_stripRow + r);
        std::uint8_t* dst = out + static_cast<std::size_t>(r) * stride;
        std::memcpy(dst, src, stride);
        if (m_page.layout() == PixelLayout::Bgr24)
            for (std::size_t i = 0; i < width; ++i)
                std::swap(dst[3 * i], dst[3 * i + 2]); // strips carry red, green, blue
    }
    if (xfer->Memory.Flags & TWMF_HANDLE)
        platform::globalUnlock(xfer->Memory.TheMem);
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = static_cast<TW_UINT32>(stride);
    xfer->Columns = static_cast<TW_UINT32>(width);
    xfer->Rows = static_cast<TW_UINT32>(rows);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<TW_UINT32>(m_stripRow);
    xfer->BytesWritten = static_cast<TW_UINT32>(static_cast<std::size_t>(rows) * stride);
    m_stripRow += rows;
    m_state = 7;
    if (m_stripRow < m_page.height())
        return TWRC_SUCCESS;
    m_page = PageImage(); // every row went out
    return TWRC_XFERDONE;
}

TW_UINT16 DataSource::fileXfer(TW_UINT16 msg, TW_MEMREF)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (m_state != 6)
        return fail(TWCC_SEQERROR);
    const TW_UINT16 rc = ensurePage();
    if (rc != TWRC_SUCCESS) {
        if (rc == TWRC_CANCEL)
            m_state = 7;
        return rc;
    }
    if (!m_page.writeBmp(m_fileName))
        return fail(TWCC_FILEWRITEERROR);
    m_page = PageImage();
    m_state = 7;
    return TWRC_XFERDONE;
}

// ---- transfer set-up and the end of a transfer ----

TW_UINT16 DataSource::setupMemXfer(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
    constexpr TW_UINT32 kPreferred = 64 * 1024;
    const TW_UINT32 stride = m_pageRead ? m_pageStride : 0;
    setup->MinBufSize = stride > 0 ? stride : 1;
    setup->Preferred = stride > 0 ? std::max(stride, kPreferred / stride * stride) : kPreferred;
    setup->MaxBufSize = 0xFFFFFFFFu; // any buffer: strips are cut to whole rows
    return TWRC_SUCCESS;
}

TW_UINT16 DataSource::setupFileXfer(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
    switch (msg) {
    case MSG_GET:
    case MSG_GETDEFAULT: {
        const std::string name = msg == MSG_GET ? m_fileName : defaultFileName(m_identity.Id);
        std::memset(setup->FileName, 0, sizeof setup->FileName);
        std::memcpy(setup->FileName, name.data(),
                    std::min(name.size(), sizeof setup->FileName - 1));
        setup->Format = TWFF_BMP;
        setup->VRefNum = 0;
        return TWRC_SUCCESS;
    }
    case MSG_SET: {
        if (m_state > 6)
            return fail(TWCC_SEQERROR);
        const void* end = std::memchr(setup->FileName, 0, sizeof setup->FileName);
        if (!end || setup->FileName[0] == '\0' || setup->Format != TWFF_BMP)
            return fail(TWCC_BADVALUE);
        m_fileName = setup->FileName;
        return TWRC_SUCCESS;
    }
    case MSG_RESET:
        if (m_state != 4)
            return fail(TWCC_SEQERROR);
        m_fileName = defaultFileName(m_identity.Id);
        return setupFileXfer(MSG_GET, data);
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 DataSource::pendingXfers(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* pending = static_cast<TW_PENDINGXFERS*>(data);
    pending->EOJ = 0;
    switch (msg) {
    case MSG_GET:
        pending->Count = m_state < 6 ? 0 : (feederSelected() ? 0xFFFF : 1);
        return TWRC_SUCCESS;
    case MSG_ENDXFER: {
        if (m_state != 6 && m_state != 7)
            return fail(TWCC_SEQERROR);
        const bool sheetDone = m_pageRead && !m_transferFailed;
        m_page = PageImage();
        m_pageRead = false;
        m_stripRow = 0;
        if (!sheetDone || !feederSelected()) {
            endScan();
            pending->Count = 0;
            return TWRC_SUCCESS;
        }
        // The feeder: start the next sheet now, so the count tells whether one follows.
        m_sheetStarted = false;
        const SANE_Status next = m_sane->start();
        if (next == SANE_STATUS_GOOD) {
            m_sheetStarted = true;
        } else if (next == SANE_STATUS_NO_DOCS || next == SANE_STATUS_CANCELLED) {
            endScan();
            pending->Count = 0;
            return TWRC_SUCCESS;
        } else {
            m_sane->cancel();
            m_deferred = outcomeOf(next); // told at that sheet's transfer
        }
        m_state = 6;
        pending->Count = 0xFFFF;
        return TWRC_SUCCESS;
    }
    case MSG_RESET:
        if (m_state != 6 && m_state != 7)
            return fail(TWCC_SEQERROR);
        endScan();
        pending->Count = 0;
        return TWRC_SUCCESS;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

// ---- capabilities ----

TW_UINT16 DataSource::capability(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (cap->Cap != ICAP_UNITS && cap->Cap != ICAP_PIXELFLAVOR && cap->Cap != ICAP_XFERMECH)
        return fail(TWCC_CAPUNSUPPORTED);

    switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        break;
    case MSG_RESET:
        if (m_state != 4)
            return fail(TWCC_SEQERROR);
        if (cap->Cap == ICAP_XFERMECH)
            m_xferMech = TWSX_NATIVE;
        break;
    case MSG_SET: {
        if (cap->Cap != ICAP_XFERMECH)
            return fail(TWCC_CAPBADOPERATION);
        if (m_state != 4)
            return fail(TWCC_SEQERROR);
        if (cap->ConType != TWON_ONEVALUE ||
            platform::globalSize(cap->hContainer) < sizeof(TW_ONEVALUE))
            return fail(TWCC_BADVALUE);
        TW_ONEVALUE value;
        std::memcpy(&value, platform::globalLock(cap->hContainer), sizeof value);
        platform::globalUnlock(cap->hContainer);
        if (value.Item != TWSX_NATIVE && value.Item != TWSX_FILE && value.Item != TWSX_MEMORY)
            return fail(TWCC_BADVALUE);
        m_xferMech = static_cast<TW_UINT16>(value.Item);
        return TWRC_SUCCESS;
    }
    default:
        return fail(TWCC_CAPBADOPERATION);
    }

    void* container = nullptr;
    if (cap->Cap == ICAP_UNITS) {
        container = uint16Enumeration({TWUN_INCHES}, 0, 0);
    } else if (cap->Cap == ICAP_PIXELFLAVOR) {
        // Line art comes as SANE sends it, 0 white; gray and colour as 0 black.
        const TW_UINT32 current = currentLayout() == PixelLayout::BlackWhite1 ? 1 : 0;
        container = uint16Enumeration({TWPF_CHOCOLATE, TWPF_VANILLA}, current, 0);
    } else {
        container = uint16Enumeration({TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, m_xferMech, 0);
    }
    if (!container)
        return fail(TWCC_LOWMEMORY);
    cap->ConType = TWON_ENUMERATION;
    cap->hContainer = container;
    return TWRC_SUCCESS;
}

} // namespace dsm
