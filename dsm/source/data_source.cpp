#include "dsm/source/data_source.h"

#include "dsm/protocol/status_answer.h"
#include "dsm/protocol/triplet_table.h"
#include "dsm/source/choice_labels.h"
#include "dsm/source/source_ui.h"

#include <sane/saneopts.h>

namespace dsm {

namespace {

std::vector<LabelledValue> labelled(const std::vector<std::string>& values,
                                    std::string (*label)(const std::string&))
{
    std::vector<LabelledValue> list;
    for (const std::string& value : values)
        list.push_back({value, label(value)});
    return list;
}

} // namespace

DataSource::DataSource(DeviceInfo info, const TW_IDENTITY& identity,
                       std::unique_ptr<ScanDevice> device, SheetFeed::UiProvider ui)
    : m_info(std::move(info)), m_identity(identity), m_device(std::move(device)), m_ui(ui),
      m_feed(*m_device, std::move(ui)), m_fileName(defaultTransferFile(identity.Id))
{
}

DataSource::~DataSource()
{
    closeWindow();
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
    const Verdict verdict = checkTriplet(Addressee::Source, dg, dat, msg, m_state, reading());
    if (verdict != Verdict::Allowed)
        return fail(conditionOf(verdict));
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_USERINTERFACE:
            return userInterface(msg, data);
        case DAT_EVENT:
            return processEvent(data);
        case DAT_STATUS:
            return answerStatus(msg, data, m_condition);
        case DAT_CAPABILITY:
            return capability(msg, data);
        case DAT_PENDINGXFERS:
            return pendingXfers(msg, data);
        case DAT_SETUPMEMXFER:
            return setupMemXfer(data);
        case DAT_SETUPFILEXFER:
            return setupFileXfer(msg, data);
        }
    } else {
        switch (dat) {
        case DAT_IMAGEINFO:
            return imageInfo(data);
        case DAT_PALETTE8:
            return palette(data);
        case DAT_IMAGENATIVEXFER:
            return nativeXfer(data);
        case DAT_IMAGEMEMXFER:
            return memXfer(data);
        case DAT_IMAGEFILEXFER:
            return fileXfer();
        }
    }
    return fail(TWCC_BADPROTOCOL);
}

// ---- enabling, the window, notifications ----

ScanChoices DataSource::keptChoices(const DeviceOffer& offer)
{
    ScanChoices kept = loadScanChoices(m_info.name);
    if (m_discardBlank)
        kept.discardBlank = *m_discardBlank;
    applyAsked(offer, kept);
    return fitChoices(offer, kept, *m_device);
}

void DataSource::useChoices(const ScanChoices& choices)
{
    m_settings = applyChoices(*m_device, choices);
}

TW_UINT16 DataSource::userInterface(TW_UINT16 msg, TW_MEMREF data)
{
    if (msg == MSG_ENABLEDS) {
        if (!data)
            return fail(TWCC_BADVALUE);
        const auto* request = static_cast<const TW_USERINTERFACE*>(data);
        SourceUi* ui = m_ui ? m_ui() : nullptr;
        // Our windows open over the window the user asked from, even when
        // another is active by the time they show.
        m_parent = ui ? ui->askingWindow(request->hParent) : request->hParent;
        m_pending.reset();
        TW_UINT16 rc = TWRC_SUCCESS;
        if (request->ShowUI) {
            if (ui) {
                showWindow();
                m_state = TwainState::SourceEnabled;
                return TWRC_SUCCESS;
            }
            // No user interface in this process: scan with the kept choices and say so.
            rc = TWRC_CHECKSTATUS;
            m_condition = TWCC_SUCCESS;
        }
        useChoices(keptChoices(offerOf(*m_device)));
        m_pending = MSG_XFERREADY;
        m_state = TwainState::SourceEnabled;
        return rc;
    }
    // MSG_DISABLEDS
    m_feed.stop();
    closeWindow();
    m_pending.reset();
    m_state = TwainState::SourceOpen;
    return TWRC_SUCCESS;
}

void DataSource::showWindow()
{
    closeWindow();
    const DeviceOffer offer = offerOf(*m_device);
    SourceWindowModel model;
    model.title = "Escáner " + m_info.model;
    for (const SourceOffer& source : offer.sources) {
        SourceWindowSource entry{{source.value, sourceLabel(source.value)}, source.feeder, {}};
        entry.paperSizes.push_back({"", paperLabel("")});
        for (const std::string& key : source.paperSizes)
            entry.paperSizes.push_back({key, paperLabel(key)});
        model.sources.push_back(std::move(entry));
    }
    model.modes = labelled(offer.modes, modeLabel);
    model.resolutions = offer.resolutions;
    model.brightness = offer.brightness;
    model.contrast = offer.contrast;
    model.current = keptChoices(offer);
    // Never chosen yet: the window starts from the device's own setting.
    if (offer.brightness && !model.current.brightness)
        model.current.brightness = m_device->number(SANE_NAME_BRIGHTNESS);
    if (offer.contrast && !model.current.contrast)
        model.current.contrast = m_device->number(SANE_NAME_CONTRAST);

    SourceUi* ui = m_ui();
    m_window = ui->showSourceWindow(
        model, m_parent,
        [this](const ScanChoices& chosen) noexcept {
            // Called from the window's event loop: nothing may be thrown into it.
            try {
                const ScanChoices kept = fitChoices(offerOf(*m_device), chosen, *m_device);
                saveScanChoices(m_info.name, kept);
                m_discardBlank.reset(); // the window's choice stands from now on
                m_asked = {};
                useChoices(kept);
                m_pending = MSG_XFERREADY;
            } catch (...) {
                m_condition = TWCC_LOWMEMORY;
                m_pending = MSG_CLOSEDSREQ;
            }
        },
        [this]() noexcept { m_pending = MSG_CLOSEDSREQ; });
}

void DataSource::closeWindow()
{
    m_window.reset();
}

TW_UINT16 DataSource::processEvent(TW_MEMREF data)
{
    if (reading())
        return TWRC_NOTDSEVENT; // our own progress loop hands us the application's messages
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
        m_state = TwainState::TransferReady;
        m_feed.begin(m_settings, m_parent);
    }
    return TWRC_DSEVENT;
}

TW_UINT16 DataSource::pendingXfers(TW_UINT16 msg, TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* pending = static_cast<TW_PENDINGXFERS*>(data);
    pending->EOJ = 0;
    switch (msg) {
    case MSG_GET:
        pending->Count = m_state < TwainState::TransferReady ? 0 : (m_settings.feeder ? 0xFFFF : 1);
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
        // A feeder's count stays unknown until it is empty.
        pending->Count = m_feed.next() ? 0xFFFF : 0;
        m_state = pending->Count ? TwainState::TransferReady : TwainState::SourceEnabled;
        return TWRC_SUCCESS;
    default: // MSG_RESET
        m_feed.stop();
        pending->Count = 0;
        m_state = TwainState::SourceEnabled;
        return TWRC_SUCCESS;
    }
}

} // namespace dsm
