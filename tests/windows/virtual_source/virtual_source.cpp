// A TWAIN data source for tests on Windows: a .ds library that the system's
// DSM loads from the data source folder and drives through DS_Entry. It has
// no device and no window; it generates the pages of page_pattern.h and hands
// them over in whichever mode the application asks for: native (a DIB in
// global memory), memory (strips of top-down rows) or file (a BMP file).
//
// What it delivers is set through the environment of the process that loads it
// (read at MSG_ENABLEDS, so a test sets it right before a scan):
//   VELTOR_VIRTUAL_PAGES          sheets in the feeder (default 1)
//   VELTOR_VIRTUAL_PIXELS         rgb, gray or bw (default rgb)
//   VELTOR_VIRTUAL_SIZE           WIDTHxHEIGHT in pixels (default 101x67)
//   VELTOR_VIRTUAL_UNKNOWN_COUNT  1: pending count 0xFFFF until the feeder is empty
//   VELTOR_VIRTUAL_CANCEL_AT      0-based page whose transfer the user cancels
//   VELTOR_VIRTUAL_CLOSE_REQUEST  1: the user closes the source before any page
// An application may also set, before enabling, through capabilities:
// ICAP_PIXELTYPE (rgb, gray, bw), ICAP_XRESOLUTION / ICAP_YRESOLUTION (100,
// 150, 200, 300 or 600 dpi), CAP_FEEDERENABLED (off: one sheet from the
// glass) and ICAP_SUPPORTEDSIZES (none, A4, Letter); it has no duplex.
// It is strict about the standard's states: a triplet in the wrong state
// fails with TWCC_SEQERROR, so a layer that skips a step is caught.
#include "tests/windows/virtual_source/page_pattern.h"
#include "twain/Twain.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using virtual_source::PageShape;
using virtual_source::PixelKind;

struct Settings
{
    PageShape shape;
    int pages = 1;
    bool unknownCount = false;
    int cancelAt = -1;
    bool closeRequest = false;
};

std::string environment(const char* name)
{
    char value[256];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

Settings readSettings()
{
    Settings s;
    if (const std::string pages = environment("VELTOR_VIRTUAL_PAGES"); !pages.empty())
        s.pages = std::max(0, std::atoi(pages.c_str()));
    const std::string pixels = environment("VELTOR_VIRTUAL_PIXELS");
    if (pixels == "gray")
        s.shape.kind = PixelKind::Gray;
    else if (pixels == "bw")
        s.shape.kind = PixelKind::BlackWhite;
    int width = 0, height = 0;
    if (std::sscanf(environment("VELTOR_VIRTUAL_SIZE").c_str(), "%dx%d", &width, &height) == 2 &&
        width > 0 && height > 0) {
        s.shape.width = width;
        s.shape.height = height;
    }
    s.unknownCount = environment("VELTOR_VIRTUAL_UNKNOWN_COUNT") == "1";
    if (const std::string at = environment("VELTOR_VIRTUAL_CANCEL_AT"); !at.empty())
        s.cancelAt = std::atoi(at.c_str());
    s.closeRequest = environment("VELTOR_VIRTUAL_CLOSE_REQUEST") == "1";
    return s;
}

int bitsPerPixel(PixelKind kind)
{
    return kind == PixelKind::Rgb ? 24 : kind == PixelKind::Gray ? 8 : 1;
}

std::size_t strideOf(const PageShape& shape)
{
    return ((std::size_t(bitsPerPixel(shape.kind)) * shape.width + 31) / 32) * 4;
}

// One row of a page as a memory transfer carries it: top-down, red first,
// black-and-white with 1 for white (chocolate), padded to the DIB stride.
void memoryRow(const PageShape& shape, int page, std::int32_t y, std::uint8_t* out)
{
    std::memset(out, 0, strideOf(shape));
    for (std::int32_t x = 0; x < shape.width; ++x) {
        const auto c = virtual_source::pixelOf(shape.kind, page, x, y);
        switch (shape.kind) {
        case PixelKind::Rgb:
            out[3 * x] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
            break;
        case PixelKind::Gray:
            out[x] = c.r;
            break;
        case PixelKind::BlackWhite:
            if (c.r)
                out[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            break;
        }
    }
}

// The page as a packed DIB: header, colour table, bottom-up rows, blue first.
std::vector<std::uint8_t> packedDib(const PageShape& shape, int page, int dotsPerInch = 300)
{
    const std::size_t stride = strideOf(shape);
    const std::uint32_t colours = shape.kind == PixelKind::Gray         ? 256
                                  : shape.kind == PixelKind::BlackWhite ? 2
                                                                        : 0;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = shape.width;
    header.biHeight = shape.height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bitsPerPixel(shape.kind));
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(stride * shape.height);
    header.biXPelsPerMeter = header.biYPelsPerMeter = LONG(dotsPerInch * 10000 / 254);
    header.biClrUsed = colours;

    std::vector<std::uint8_t> dib(sizeof header + colours * sizeof(RGBQUAD) +
                                  stride * shape.height);
    std::memcpy(dib.data(), &header, sizeof header);
    auto* table = reinterpret_cast<RGBQUAD*>(dib.data() + sizeof header);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const auto v = BYTE(colours == 2 ? i * 255 : i);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    std::uint8_t* pixels = dib.data() + sizeof header + colours * sizeof(RGBQUAD);
    for (std::int32_t y = 0; y < shape.height; ++y) {
        std::uint8_t* row = pixels + std::size_t(shape.height - 1 - y) * stride;
        memoryRow(shape, page, y, row);
        if (shape.kind == PixelKind::Rgb)
            for (std::int32_t x = 0; x < shape.width; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
    }
    return dib;
}

TW_FIX32 fix32(double value)
{
    TW_FIX32 f{};
    f.Whole = TW_INT16(value);
    f.Frac = TW_UINT16((value - f.Whole) * 65536.0);
    return f;
}

// A TW_ENUMERATION of TWTY_UINT16 items in a block the application frees.
TW_HANDLE enumeration(const std::vector<TW_UINT16>& items, TW_UINT32 current)
{
    constexpr std::size_t head = offsetof(TW_ENUMERATION, ItemList);
    HGLOBAL block = GlobalAlloc(GHND, head + items.size() * sizeof(TW_UINT16));
    if (!block)
        return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
    TW_ENUMERATION e{};
    e.ItemType = TWTY_UINT16;
    e.NumItems = TW_UINT32(items.size());
    e.CurrentIndex = current;
    e.DefaultIndex = 0;
    std::memcpy(bytes, &e, head);
    std::memcpy(bytes + head, items.data(), items.size() * sizeof(TW_UINT16));
    GlobalUnlock(block);
    return block;
}

// A TW_ENUMERATION of `type` items, each the low bytes of a TW_UINT32 slot.
TW_HANDLE enumerationOf(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current)
{
    constexpr std::size_t head = offsetof(TW_ENUMERATION, ItemList);
    const std::size_t size = TwainItemSize(type);
    HGLOBAL block = GlobalAlloc(GHND, head + items.size() * size);
    if (!block)
        return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
    TW_ENUMERATION e{};
    e.ItemType = type;
    e.NumItems = TW_UINT32(items.size());
    e.CurrentIndex = current;
    std::memcpy(bytes, &e, head);
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(bytes + head + i * size, &items[i], size);
    GlobalUnlock(block);
    return block;
}

TW_UINT32 fix32Slot(int value)
{
    const TW_FIX32 fix{TW_INT16(value), 0};
    TW_UINT32 slot = 0;
    std::memcpy(&slot, &fix, sizeof fix);
    return slot;
}

// What an application set through capabilities, kept while the source is open.
struct Asked
{
    std::optional<PixelKind> kind;
    int dotsPerInch = 300;
    bool feeder = true;
    TW_UINT16 size = TWSS_NONE;
};

constexpr int kResolutions[] = {100, 150, 200, 300, 600};

class Source
{
public:
    TW_UINT16 entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        m_condition = TWCC_SUCCESS;
        if (dg == DG_CONTROL) {
            switch (dat) {
            case DAT_IDENTITY:
                return identity(origin, msg, static_cast<pTW_IDENTITY>(data));
            case DAT_USERINTERFACE:
                return userInterface(msg, static_cast<TW_USERINTERFACE*>(data));
            case DAT_EVENT:
                return event(msg, static_cast<TW_EVENT*>(data));
            case DAT_STATUS:
                return status(msg, static_cast<TW_STATUS*>(data));
            case DAT_CAPABILITY:
                return capability(msg, static_cast<TW_CAPABILITY*>(data));
            case DAT_PENDINGXFERS:
                return pendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
            case DAT_SETUPMEMXFER:
                return setupMemory(msg, static_cast<TW_SETUPMEMXFER*>(data));
            case DAT_SETUPFILEXFER:
                return setupFile(msg, static_cast<TW_SETUPFILEXFER*>(data));
            }
        } else if (dg == DG_IMAGE && msg == MSG_GET) {
            switch (dat) {
            case DAT_IMAGEINFO:
                return imageInfo(static_cast<TW_IMAGEINFO*>(data));
            case DAT_IMAGENATIVEXFER:
                return nativeTransfer(static_cast<TW_HANDLE*>(data));
            case DAT_IMAGEMEMXFER:
                return memoryTransfer(static_cast<TW_IMAGEMEMXFER*>(data));
            case DAT_IMAGEFILEXFER:
                return fileTransfer();
            }
        }
        return fail(TWCC_BADPROTOCOL);
    }

private:
    TW_UINT16 fail(TW_UINT16 condition)
    {
        m_condition = condition;
        return TWRC_FAILURE;
    }

    TW_UINT16 identity(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY record)
    {
        switch (msg) {
        case MSG_GET: {
            // The DSM asks while it lists the sources; it keeps the Id it assigned.
            const TW_UINT32 id = record->Id;
            *record = TW_IDENTITY{};
            record->Id = id;
            record->Version.MajorNum = 1;
            record->Version.MinorNum = 0;
            record->Version.Language = TWLG_USERLOCALE;
            record->Version.Country = TWCY_USA;
            std::strcpy(record->Version.Info, "Veltor test source 1.0");
            record->ProtocolMajor = 1;
            record->ProtocolMinor = 9;
            record->SupportedGroups = DG_CONTROL | DG_IMAGE;
            std::strcpy(record->Manufacturer, "Veltor");
            std::strcpy(record->ProductFamily, "Virtual");
            std::strcpy(record->ProductName, "Veltor Virtual Scanner");
            return TWRC_SUCCESS;
        }
        case MSG_OPENDS:
            if (m_state != 3)
                return fail(TWCC_SEQERROR);
            if (origin)
                m_application = *origin;
            m_state = 4;
            return TWRC_SUCCESS;
        case MSG_CLOSEDS:
            if (m_state != 4)
                return fail(TWCC_SEQERROR);
            m_state = 3;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }

    TW_UINT16 userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui)
    {
        if (msg == MSG_ENABLEDS) {
            if (m_state != 4)
                return fail(TWCC_SEQERROR);
            m_settings = readSettings();
            if (m_asked.kind)
                m_settings.shape.kind = *m_asked.kind;
            if (!m_asked.feeder)
                m_settings.pages = std::min(m_settings.pages, 1);
            m_page = 0;
            m_remaining = m_settings.pages;
            m_state = 5;
            m_notify = true;
            // Wakes the application; its event timer would reach us anyway.
            if (ui && ui->hParent && IsWindow(static_cast<HWND>(ui->hParent)))
                PostMessageA(static_cast<HWND>(ui->hParent), WM_NULL, 0, 0);
            return TWRC_SUCCESS;
        }
        if (msg == MSG_DISABLEDS) {
            // A cancelled transfer is not acknowledged: the source may be
            // disabled straight from it.
            if (m_state != 5 && !(m_cancelled && m_state >= 6))
                return fail(TWCC_SEQERROR);
            m_cancelled = false;
            m_state = 4;
            m_notify = false;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }

    TW_UINT16 event(TW_UINT16 msg, TW_EVENT* e)
    {
        if (msg != MSG_PROCESSEVENT || !e)
            return fail(TWCC_BADPROTOCOL);
        e->TWMessage = MSG_NULL;
        if (m_state < 5 || !m_notify)
            return TWRC_NOTDSEVENT;
        m_notify = false;
        if (m_settings.closeRequest || m_remaining == 0) {
            e->TWMessage = MSG_CLOSEDSREQ;
            return TWRC_DSEVENT;
        }
        m_state = 6;
        e->TWMessage = MSG_XFERREADY;
        return TWRC_DSEVENT;
    }

    TW_UINT16 status(TW_UINT16 msg, TW_STATUS* s)
    {
        if (msg != MSG_GET || !s)
            return fail(TWCC_BADPROTOCOL);
        s->ConditionCode = m_lastCondition;
        s->Reserved = 0;
        m_lastCondition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }

    TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap)
    {
        if (!cap || m_state < 4)
            return fail(TWCC_SEQERROR);
        if (msg == MSG_SET)
            return setCapability(cap);
        if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_RESET)
            return fail(TWCC_CAPBADOPERATION);
        TW_HANDLE container = nullptr;
        const auto kindCode = [](PixelKind kind) -> TW_UINT32 {
            return kind == PixelKind::Rgb    ? TWPT_RGB
                   : kind == PixelKind::Gray ? TWPT_GRAY
                                             : TWPT_BW;
        };
        if (cap->Cap == ICAP_PIXELTYPE) {
            const TW_UINT32 now = kindCode(m_asked.kind.value_or(readSettings().shape.kind));
            container = enumerationOf(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, now);
        } else if (cap->Cap == ICAP_XRESOLUTION || cap->Cap == ICAP_YRESOLUTION) {
            std::vector<TW_UINT32> items;
            TW_UINT32 current = 0;
            for (const int dpi : kResolutions) {
                if (dpi == m_asked.dotsPerInch)
                    current = TW_UINT32(items.size());
                items.push_back(fix32Slot(dpi));
            }
            container = enumerationOf(TWTY_FIX32, items, current);
        } else if (cap->Cap == CAP_FEEDERENABLED) {
            container = enumerationOf(TWTY_BOOL, {0, 1}, m_asked.feeder ? 1 : 0);
        } else if (cap->Cap == CAP_DUPLEXENABLED) {
            container = enumerationOf(TWTY_BOOL, {0}, 0);
        } else if (cap->Cap == ICAP_SUPPORTEDSIZES) {
            const std::vector<TW_UINT32> sizes{TWSS_NONE, TWSS_A4, TWSS_USLETTER};
            const auto at = std::find(sizes.begin(), sizes.end(), m_asked.size) - sizes.begin();
            container = enumerationOf(TWTY_UINT16, sizes, TW_UINT32(at));
        } else if (cap->Cap == ICAP_UNITS)
            container = enumeration({TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, 0);
        else if (cap->Cap == ICAP_PIXELFLAVOR)
            container = enumeration({TWPF_CHOCOLATE, TWPF_VANILLA}, 0);
        else
            return fail(TWCC_CAPUNSUPPORTED);
        if (!container)
            return fail(TWCC_LOWMEMORY);
        cap->ConType = TWON_ENUMERATION;
        cap->hContainer = container;
        return TWRC_SUCCESS;
    }

    TW_UINT16 setCapability(TW_CAPABILITY* cap)
    {
        if (m_state != 4)
            return fail(TWCC_SEQERROR);
        if (cap->ConType != TWON_ONEVALUE || GlobalSize(cap->hContainer) < sizeof(TW_ONEVALUE))
            return fail(TWCC_BADVALUE);
        TW_ONEVALUE one{};
        std::memcpy(&one, GlobalLock(cap->hContainer), sizeof one);
        GlobalUnlock(cap->hContainer);
        const TW_UINT32 item = one.Item;
        switch (cap->Cap) {
        case ICAP_PIXELTYPE:
            if ((item & 0xFFFF) > TWPT_RGB)
                return fail(TWCC_BADVALUE);
            m_asked.kind = (item & 0xFFFF) == TWPT_RGB    ? PixelKind::Rgb
                           : (item & 0xFFFF) == TWPT_GRAY ? PixelKind::Gray
                                                          : PixelKind::BlackWhite;
            return TWRC_SUCCESS;
        case ICAP_XRESOLUTION:
        case ICAP_YRESOLUTION: {
            TW_FIX32 fix{};
            std::memcpy(&fix, &item, sizeof fix);
            for (const int dpi : kResolutions)
                if (dpi == fix.Whole && fix.Frac == 0) {
                    m_asked.dotsPerInch = dpi;
                    return TWRC_SUCCESS;
                }
            return fail(TWCC_BADVALUE);
        }
        case CAP_FEEDERENABLED:
            m_asked.feeder = (item & 0xFFFF) != 0;
            return TWRC_SUCCESS;
        case CAP_DUPLEXENABLED:
            return (item & 0xFFFF) == 0 ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
        case ICAP_SUPPORTEDSIZES:
            if (item != TWSS_NONE && item != TWSS_A4 && item != TWSS_USLETTER)
                return fail(TWCC_BADVALUE);
            m_asked.size = TW_UINT16(item);
            return TWRC_SUCCESS;
        default:
            return fail(TWCC_CAPUNSUPPORTED);
        }
    }

    TW_UINT16 pendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending)
    {
        if (!pending)
            return fail(TWCC_BADVALUE);
        if (msg == MSG_ENDXFER) {
            if (m_state != 6 && m_state != 7)
                return fail(TWCC_SEQERROR);
            if (m_state == 7) {
                ++m_page;
                --m_remaining;
            }
            m_strip = 0;
            pending->Count = reportCount();
            m_state = m_remaining > 0 ? 6 : 5;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_RESET) {
            if (m_state != 6)
                return fail(TWCC_SEQERROR);
            m_remaining = 0;
            pending->Count = 0;
            m_state = 5;
            return TWRC_SUCCESS;
        }
        return fail(TWCC_BADPROTOCOL);
    }

    TW_UINT16 reportCount() const
    {
        if (m_remaining <= 0)
            return 0;
        return m_settings.unknownCount ? TW_UINT16(0xFFFF) : TW_UINT16(m_remaining);
    }

    TW_UINT16 setupMemory(TW_UINT16 msg, TW_SETUPMEMXFER* setup)
    {
        if (msg != MSG_GET || !setup || m_state < 4)
            return fail(TWCC_SEQERROR);
        const auto stride = TW_UINT32(strideOf(m_settings.shape));
        setup->MinBufSize = stride;
        setup->MaxBufSize = stride * 64;
        setup->Preferred = stride * 16;
        return TWRC_SUCCESS;
    }

    TW_UINT16 setupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup)
    {
        if (!setup || m_state < 4)
            return fail(TWCC_SEQERROR);
        if (msg == MSG_SET) {
            m_fileName.assign(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
            return TWRC_SUCCESS;
        }
        if (msg != MSG_GET && msg != MSG_GETDEFAULT)
            return fail(TWCC_BADPROTOCOL);
        std::memset(setup, 0, sizeof *setup);
        const std::string name = fileName();
        std::strncpy(setup->FileName, name.c_str(), sizeof setup->FileName - 1);
        setup->Format = TWFF_BMP;
        return TWRC_SUCCESS;
    }

    std::string fileName() const
    {
        if (!m_fileName.empty())
            return m_fileName;
        char folder[MAX_PATH];
        const DWORD n = GetTempPathA(sizeof folder, folder);
        return std::string(folder, n < sizeof folder ? n : 0) + "veltor_virtual_" +
               std::to_string(GetCurrentProcessId()) + "_" + std::to_string(m_page) + ".bmp";
    }

    TW_UINT16 imageInfo(TW_IMAGEINFO* info)
    {
        if (!info || (m_state != 6 && m_state != 7))
            return fail(TWCC_SEQERROR);
        const PageShape& shape = m_settings.shape;
        *info = TW_IMAGEINFO{};
        info->XResolution = info->YResolution = fix32(m_asked.dotsPerInch);
        info->ImageWidth = shape.width;
        info->ImageLength = shape.height;
        const bool rgb = shape.kind == PixelKind::Rgb;
        info->SamplesPerPixel = rgb ? 3 : 1;
        for (int i = 0; i < info->SamplesPerPixel; ++i)
            info->BitsPerSample[i] = shape.kind == PixelKind::BlackWhite ? 1 : 8;
        info->BitsPerPixel = TW_INT16(bitsPerPixel(shape.kind));
        info->Planar = TW_FALSE;
        info->PixelType = TW_INT16(rgb                             ? TWPT_RGB
                                   : shape.kind == PixelKind::Gray ? TWPT_GRAY
                                                                   : TWPT_BW);
        info->Compression = TWCP_NONE;
        return TWRC_SUCCESS;
    }

    // True when the user cancels this page: the page is not taken.
    bool userCancels()
    {
        m_cancelled = m_page == m_settings.cancelAt;
        return m_cancelled;
    }

    TW_UINT16 nativeTransfer(TW_HANDLE* out)
    {
        if (!out || m_state != 6)
            return fail(TWCC_SEQERROR);
        if (userCancels())
            return TWRC_CANCEL;
        const auto dib = packedDib(m_settings.shape, m_page, m_asked.dotsPerInch);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
        if (!block)
            return fail(TWCC_LOWMEMORY);
        std::memcpy(GlobalLock(block), dib.data(), dib.size());
        GlobalUnlock(block);
        *out = block;
        m_state = 7;
        return TWRC_XFERDONE;
    }

    TW_UINT16 memoryTransfer(TW_IMAGEMEMXFER* xfer)
    {
        if (!xfer || (m_state != 6 && m_state != 7))
            return fail(TWCC_SEQERROR);
        if (userCancels())
            return TWRC_CANCEL;
        const PageShape& shape = m_settings.shape;
        const std::size_t stride = strideOf(shape);
        const std::size_t rows = stride ? xfer->Memory.Length / stride : 0;
        if (rows == 0 || !xfer->Memory.TheMem)
            return fail(TWCC_BADVALUE);
        const bool isHandle = (xfer->Memory.Flags & TWMF_HANDLE) != 0;
        auto* buffer = static_cast<std::uint8_t*>(isHandle ? GlobalLock(xfer->Memory.TheMem)
                                                           : xfer->Memory.TheMem);
        const std::int32_t first = m_strip;
        const std::int32_t count = std::min<std::int32_t>(std::int32_t(rows), shape.height - first);
        for (std::int32_t i = 0; i < count; ++i)
            memoryRow(shape, m_page, first + i, buffer + std::size_t(i) * stride);
        if (isHandle)
            GlobalUnlock(xfer->Memory.TheMem);
        m_strip += count;
        m_state = 7;
        xfer->Compression = TWCP_NONE;
        xfer->BytesPerRow = TW_UINT32(stride);
        xfer->Columns = TW_UINT32(shape.width);
        xfer->Rows = TW_UINT32(count);
        xfer->XOffset = 0;
        xfer->YOffset = TW_UINT32(first);
        xfer->BytesWritten = TW_UINT32(std::size_t(count) * stride);
        return m_strip >= shape.height ? TWRC_XFERDONE : TWRC_SUCCESS;
    }

    TW_UINT16 fileTransfer()
    {
        if (m_state != 6)
            return fail(TWCC_SEQERROR);
        if (userCancels())
            return TWRC_CANCEL;
        const auto dib = packedDib(m_settings.shape, m_page, m_asked.dotsPerInch);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42; // "BM"
        file.bfSize = DWORD(sizeof file + dib.size());
        BITMAPINFOHEADER header;
        std::memcpy(&header, dib.data(), sizeof header);
        file.bfOffBits = DWORD(sizeof file + sizeof header + header.biClrUsed * sizeof(RGBQUAD));
        FILE* out = std::fopen(fileName().c_str(), "wb");
        if (!out)
            return fail(TWCC_FILEWRITEERROR);
        const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                             std::fwrite(dib.data(), dib.size(), 1, out) == 1;
        if (std::fclose(out) != 0 || !written)
            return fail(TWCC_FILEWRITEERROR);
        m_state = 7;
        return TWRC_XFERDONE;
    }

    // 3 closed (loaded by the DSM), 4 open, 5 enabled, 6 transfer ready, 7 transferring.
    int m_state = 3;
    Settings m_settings;
    Asked m_asked;
    TW_IDENTITY m_application{};
    bool m_notify = false;
    bool m_cancelled = false;
    int m_page = 0;
    int m_remaining = 0;
    std::int32_t m_strip = 0;
    std::string m_fileName;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    TW_UINT16 m_lastCondition = TWCC_SUCCESS;

public:
    // DAT_STATUS reports the condition of the request before it.
    void settle() { m_lastCondition = m_condition; }
};

Source& theSource()
{
    static Source source;
    return source;
}

} // namespace

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData)
{
    Source& source = theSource();
    const TW_UINT16 rc = source.entry(pOrigin, DG, DAT, MSG, pData);
    if (!(DG == DG_CONTROL && DAT == DAT_STATUS))
        source.settle();
    return rc;
}

static_assert(std::is_same_v<decltype(&DS_Entry), DSENTRYPROC>);
