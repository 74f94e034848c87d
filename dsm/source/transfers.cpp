// Image info, palettes, the transfer set-up records and the three transfers.
// Every transfer gets its page from preparePage() and ends it through
// pageSent(): one way in, one way out, one cancel path (state 7).
#include "dsm/source/data_source.h"

#include "dsm/image/row_turn.h"
#include "platform/system/global_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace dsm {

std::string defaultTransferFile(TW_UINT32 sourceId)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp == '/' ? tmp : "/tmp";
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/veltorscan-" + std::to_string(::getpid()) + "-" + std::to_string(sourceId) +
           ".bmp";
}

TW_UINT16 DataSource::preparePage()
{
    const TwainOutcome got = m_feed.page();
    // After a cancel only MSG_ENDXFER (or MSG_RESET) goes on, as after a page.
    if (got.returnCode == TWRC_CANCEL)
        m_state = TwainState::Transferring;
    return answer(got);
}

TW_UINT16 DataSource::pageSent()
{
    m_feed.delivered();
    m_state = TwainState::Transferring;
    return TWRC_XFERDONE;
}

PixelLayout DataSource::currentLayout() const
{
    if (const std::optional<PixelLayout> layout = m_feed.layout())
        return *layout;
    SANE_Parameters p{};
    if (m_device->parameters(p) == SANE_STATUS_GOOD) {
        int format; // may hold a kind beyond the enum's values
        std::memcpy(&format, &p.format, sizeof format);
        if (format == SANE_FRAME_GRAY)
            return p.depth == 1 ? PixelLayout::BlackWhite1 : PixelLayout::Gray8;
    }
    return PixelLayout::Bgr24;
}

TW_UINT16 DataSource::imageInfo(TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    if (!m_feed.info()) {
        const TW_UINT16 rc = preparePage();
        if (rc != TWRC_SUCCESS)
            return rc;
    }
    std::memcpy(data, m_feed.info(), sizeof(TW_IMAGEINFO));
    return TWRC_SUCCESS;
}

TW_UINT16 DataSource::palette(TW_MEMREF data)
{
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

TW_UINT16 DataSource::nativeXfer(TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    const TW_UINT16 rc = preparePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    *static_cast<TW_HANDLE*>(data) = m_feed.heldPage().release();
    return pageSent();
}

TW_UINT16 DataSource::memXfer(TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
    std::uint8_t* out = nullptr;
    std::size_t length = xfer->Memory.Length;
    const bool handle = xfer->Memory.Flags & TWMF_HANDLE;
    if (handle) {
        out = static_cast<std::uint8_t*>(platform::globalLock(xfer->Memory.TheMem));
        length = std::min(length, platform::globalSize(xfer->Memory.TheMem));
    } else {
        out = static_cast<std::uint8_t*>(xfer->Memory.TheMem);
    }
    if (!out || length == 0)
        return fail(TWCC_BADVALUE);

    const TW_UINT16 rc = preparePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    const PageImage& page = m_feed.heldPage();
    const std::size_t stride = page.stride();
    const std::int32_t first = m_feed.rowsSent();
    const std::int32_t left = page.height() - first;
    const auto rows = static_cast<std::int32_t>(
        std::min<std::size_t>(length / stride, static_cast<std::size_t>(left)));
    if (rows == 0)
        return fail(TWCC_BADVALUE); // the buffer cannot hold one row
    const auto width = static_cast<std::size_t>(page.width());
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = page.row(first + r);
        std::uint8_t* dst = out + static_cast<std::size_t>(r) * stride;
        std::memcpy(dst, src, stride);
        if (page.layout() == PixelLayout::Bgr24)
            turnRedBlue(dst, dst, width); // strips carry red, green, blue
    }
    if (handle)
        platform::globalUnlock(xfer->Memory.TheMem);
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = static_cast<TW_UINT32>(stride);
    xfer->Columns = static_cast<TW_UINT32>(width);
    xfer->Rows = static_cast<TW_UINT32>(rows);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<TW_UINT32>(first);
    xfer->BytesWritten = static_cast<TW_UINT32>(static_cast<std::size_t>(rows) * stride);
    m_feed.addRowsSent(rows);
    if (first + rows < page.height()) {
        m_state = TwainState::Transferring;
        return TWRC_SUCCESS;
    }
    return pageSent();
}

TW_UINT16 DataSource::fileXfer()
{
    const TW_UINT16 rc = preparePage();
    if (rc != TWRC_SUCCESS)
        return rc;
    if (!m_feed.heldPage().writeBmp(m_fileName))
        return fail(TWCC_FILEWRITEERROR); // the page stays for another try
    return pageSent();
}

TW_UINT16 DataSource::setupMemXfer(TW_MEMREF data)
{
    if (!data)
        return fail(TWCC_BADVALUE);
    auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
    constexpr TW_UINT32 kPreferred = 64 * 1024;
    const TW_IMAGEINFO* info = m_feed.info();
    const TW_UINT32 stride =
        info ? static_cast<TW_UINT32>(PageImage::strideOf(
                   m_feed.layout().value_or(PixelLayout::Bgr24), info->ImageWidth))
             : 0;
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
        const std::string name = msg == MSG_GET ? m_fileName : defaultTransferFile(m_identity.Id);
        std::memset(setup->FileName, 0, sizeof setup->FileName);
        std::memcpy(setup->FileName, name.data(),
                    std::min(name.size(), sizeof setup->FileName - 1));
        setup->Format = TWFF_BMP;
        setup->VRefNum = 0;
        return TWRC_SUCCESS;
    }
    case MSG_SET: {
        const void* end = std::memchr(setup->FileName, 0, sizeof setup->FileName);
        if (!end || setup->FileName[0] == '\0' || setup->Format != TWFF_BMP)
            return fail(TWCC_BADVALUE);
        m_fileName = setup->FileName;
        return TWRC_SUCCESS;
    }
    default: // MSG_RESET
        m_fileName = defaultTransferFile(m_identity.Id);
        return setupFileXfer(MSG_GET, data);
    }
}

} // namespace dsm
