// Memory transfers: an empty bottom-up DIB built from the image's
// description, filled in place from the strips the source writes into one
// buffer of ours.
#include "platform/system/global_memory.h"
#include "twain/core/dib.h"
#include "twain/core/source_manager.h"
#include "twain/core/strip_assembler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace twain {

namespace {

// Strips in a row that may add nothing to the image before it fails.
constexpr int kMaxIdleStrips = 64;

// Owns a DIB block until released.
class BlockOwner
{
public:
    explicit BlockOwner(TW_HANDLE handle) : m_handle(handle) {}
    ~BlockOwner() { platform::globalFree(m_handle); }
    BlockOwner(const BlockOwner&) = delete;
    BlockOwner& operator=(const BlockOwner&) = delete;
    void release() { m_handle = nullptr; }

private:
    TW_HANDLE m_handle;
};

} // namespace

TW_UINT16 TTwainSource::PrepareMemoryBitmap(TW_HANDLE& Bitmap, TW_INT16& PixelType)
{
    TW_IMAGEINFO info{};
    const TW_UINT16 rc = Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    if (rc != TWRC_SUCCESS)
        return rc;

    // Without a preferred buffer size there is neither a biSizeImage nor a
    // buffer to receive strips into.
    TW_SETUPMEMXFER setup{};
    if (Send(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS || setup.Preferred == 0)
        return TWRC_FAILURE;
    const std::int64_t stride = dib::rowStride(info.BitsPerPixel, info.ImageWidth);
    if (stride < 0 || stride > std::numeric_limits<std::int32_t>::max() || info.ImageLength <= 0)
        return TWRC_FAILURE;
    const auto sizeImage = memorySizeImage(stride * info.ImageLength, setup.Preferred);
    if (!sizeImage)
        return TWRC_FAILURE;

    platform::BitmapInfoHeader header{};
    header.biSize = dib::kInfoHeaderSize;
    header.biWidth = info.ImageWidth;
    header.biHeight = info.ImageLength;
    header.biPlanes = 1;
    header.biBitCount = static_cast<std::uint16_t>(info.BitsPerPixel);
    header.biCompression = platform::BI_RGB;
    header.biSizeImage = *sizeImage;

    TValueSet supported;
    int units = kUnknownUnit;
    const std::optional<TW_UINT16> unitsRead =
        ReadUnits(rcGet, supported, units) == crSuccess && units != kUnknownUnit
            ? std::optional<TW_UINT16>(static_cast<TW_UINT16>(units))
            : std::nullopt;
    header.biXPelsPerMeter = pelsPerMeter(info.XResolution, unitsRead);
    header.biYPelsPerMeter = pelsPerMeter(info.YResolution, unitsRead);

    bool vanilla = false;
    std::optional<TW_PALETTE8> palette;
    if (info.PixelType == TWPT_BW) {
        int flavor = kUnknownFlavor;
        vanilla = ReadPixelFlavor(rcGet, supported, flavor) == crSuccess && flavor == TWPF_VANILLA;
    } else if (info.PixelType != TWPT_GRAY && info.PixelType != TWPT_RGB) {
        palette.emplace();
        std::memset(&*palette, 0, sizeof(TW_PALETTE8));
        if (Send(DG_IMAGE, DAT_PALETTE8, MSG_GET, &*palette) != TWRC_SUCCESS)
            palette.reset();
    }
    const auto table = memoryColorTable(info.PixelType, vanilla, palette ? &*palette : nullptr);
    header.biClrUsed = static_cast<std::uint32_t>(table.size());

    TW_HANDLE made = makeMemoryDib(header, table);
    if (!made)
        return TWRC_FAILURE;
    Bitmap = made;
    PixelType = info.PixelType;
    return TWRC_SUCCESS;
}

TW_UINT16 TTwainSource::ReceiveMemoryStrips(TW_HANDLE Bitmap, TW_INT16 PixelType)
{
    BlockOwner owner(Bitmap);
    TW_SETUPMEMXFER setup{};
    TW_UINT16 result = Send(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    if (result != TWRC_SUCCESS)
        return result;
    // Locked for the whole image: the rows are written straight into the block.
    struct Lock
    {
        TW_HANDLE handle;
        std::uint8_t* bytes;
        ~Lock() { platform::globalUnlock(handle); }
    } lock{Bitmap, static_cast<std::uint8_t*>(platform::globalLock(Bitmap))};
    const auto layout =
        lock.bytes ? dib::describe(lock.bytes, platform::globalSize(Bitmap)) : std::nullopt;
    if (!layout || setup.Preferred == 0)
        return TWRC_FAILURE;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(setup.Preferred);
    } catch (const std::bad_alloc&) {
        return TWRC_FAILURE;
    }

    StripAssembler assembler(lock.bytes + layout->pixelOffset,
                             layout->stride * std::size_t(layout->height), layout->stride,
                             layout->width, layout->height, PixelType == TWPT_RGB);
    const int lastRow = layout->height - 1;
    const StripAssembler::RowDone progress = [&](std::int32_t rowsDone) {
        m_manager->DoTransferProgress(this, Index, Bitmap, rowsDone, lastRow);
    };

    TW_IMAGEMEMXFER xfer;
    std::memset(&xfer, 0xFF, sizeof xfer);
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    xfer.Memory.Length = setup.Preferred;
    xfer.Memory.TheMem = buffer.data();
    // Strips in a row that added nothing to the image (no bytes, or only bytes
    // past its end).
    int idleStrips = 0;
    while (result == TWRC_SUCCESS) {
        xfer.BytesWritten = 0;
        result = Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (result != TWRC_SUCCESS && result != TWRC_XFERDONE)
            break;
        const std::size_t droppedBefore = assembler.droppedBytes();
        const std::size_t offered = std::min<std::size_t>(xfer.BytesWritten, buffer.size());
        assembler.appendStrip(buffer.data(), buffer.size(), xfer.BytesWritten, progress);
        idleStrips = offered > assembler.droppedBytes() - droppedBefore ? 0 : idleStrips + 1;
        // A source that keeps answering success without delivering would hold
        // the window's thread for ever: the image fails instead.
        if (result == TWRC_SUCCESS && idleStrips >= kMaxIdleStrips)
            result = TWRC_FAILURE;
    }
    if (result == TWRC_XFERDONE)
        owner.release();
    return result;
}

void TTwainSource::DeliverMemoryImage(TW_HANDLE Bitmap, bool& Cancel)
{
    // The filled bitmap is a packed DIB like a native transfer's.
    DeliverNativeImage(Bitmap, Cancel);
}

} // namespace twain
