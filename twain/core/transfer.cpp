// The transfer loop run on MSG_XFERREADY, and the native transfer.
#include "platform/system/global_memory.h"
#include "twain/core/dib.h"
#include "twain/core/source_manager.h"

#include <exception>
#include <memory>
#include <utility>

namespace twain {

namespace {

// Frees a DIB the source handed over on every way out, handler exceptions
// included, with the memory functions it was allocated with.
struct SourceBlock
{
    TCustomTwainManager& manager;
    TW_HANDLE handle;
    ~SourceBlock()
    {
        manager.MemUnlock(handle);
        manager.MemFree(handle);
    }
};

} // namespace

std::uint32_t TTwainSource::DibColorCount(std::span<const std::uint8_t> Header)
{
    return dib::colorCount(Header.data(), Header.size());
}

void TTwainSource::RunTransferLoop()
{
    // Reset frees this object: keep what is needed after it in locals.
    TCustomTwainManager* const manager = m_manager;
    const int index = Index;
    bool cancel = false;
    std::exception_ptr failure;
    // True from an image request until its MSG_ENDXFER.
    bool unacknowledged = false;
    m_transferring = true;
    m_closeRequested = false;

    try {
        for (;;) {
            unacknowledged = true;
            TW_UINT16 rc = TWRC_FAILURE;
            TW_HANDLE nativeDib = nullptr;
            TW_HANDLE memoryDib = nullptr;
            TW_INT16 pixelType = 0;
            TW_SETUPFILEXFER fileSetup{};

            switch (TransferMode) {
            case kTransferNative:
                rc = Send(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &nativeDib);
                break;
            case kTransferFile:
                if (manager->OnFileTransferSetup)
                    manager->OnFileTransferSetup(manager, index);
                if (Send(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &fileSetup) != TWRC_SUCCESS) {
                    // Whatever a failed request left in the record is no file
                    // name: report an empty one of unknown format.
                    fileSetup = TW_SETUPFILEXFER{};
                    fileSetup.Format = 0xFFFF;
                }
                rc = Send(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
                break;
            case kTransferMemory:
                rc = PrepareMemoryBitmap(memoryDib, pixelType);
                if (rc == TWRC_SUCCESS)
                    rc = ReceiveMemoryStrips(memoryDib, pixelType);
                break;
            default:
                // No request exists for an unknown mode: the image fails.
                break;
            }

            if (rc == TWRC_CANCEL) {
                cancel = true;
                unacknowledged = false;
                if (manager->OnAcquireCancelled)
                    manager->OnAcquireCancelled(manager, index);
                break;
            }
            if (rc == TWRC_XFERDONE) {
                if (TransferMode == kTransferNative)
                    DeliverNativeImage(nativeDib, cancel);
                else if (TransferMode == kTransferFile)
                    DeliverFileImage(fileSetup.FileName, fileSetup.Format, cancel);
                else
                    DeliverMemoryImage(memoryDib, cancel);
            } else if (manager->OnAcquireFailed) {
                const TW_UINT16 condition = GetConditionCode();
                manager->OnAcquireFailed(manager, index, rc, condition);
            }

            TW_PENDINGXFERS pending{};
            unacknowledged = false;
            if (Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS ||
                pending.Count == 0)
                break;
            // A Count of 0xFFFF (unknown) goes on like any other.
            manager->KeepResponsive();
            if (m_closeRequested)
                cancel = true;
            if (cancel) {
                TW_PENDINGXFERS reset{};
                if (Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset) == TWRC_SUCCESS)
                    break;
            }
        }
    } catch (...) {
        // A handler failed: end this image, drop the rest, and finish the
        // acquisition as cancelled before the error goes on.
        failure = std::current_exception();
        cancel = true;
        if (unacknowledged) {
            TW_PENDINGXFERS pending{};
            if (Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS &&
                pending.Count != 0) {
                TW_PENDINGXFERS reset{};
                Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
            }
        }
    }

    m_transferring = false;

    // Each closing step runs even when a handler of an earlier one throws; the
    // first error is the one that goes on.
    auto closing = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    closing([this] { SetEnableDS(false); });
    closing([&] {
        if (manager->OnAcquireFinished)
            manager->OnAcquireFinished(manager, index, cancel);
    });
    // Frees this object; nothing of it is touched afterwards.
    closing([manager] { manager->Reset(); });
    if (failure)
        std::rethrow_exception(failure);
}

void TTwainSource::DeliverNativeImage(TW_HANDLE Dib, bool& Cancel)
{
    if (m_manager->OnDibAcquired) {
        DibPage page(Dib);
        if (!page.valid()) {
            if (m_manager->OnAcquireFailed)
                m_manager->OnAcquireFailed(m_manager, Index, TWRC_FAILURE, TWCC_BADVALUE);
            return;
        }
        m_manager->OnDibAcquired(m_manager, Index, page, Cancel);
        return;
    }
    auto bitmap = std::make_unique<DisplayBitmap>();
    // Drawn into the storage of a page the application is done with, if any.
    bitmap->pixels = m_manager->TakePagePixels();
    TW_UINT16 condition = TWCC_SUCCESS;
    {
        const SourceBlock block{*m_manager, Dib};
        const void* bytes = m_manager->MemLock(Dib);
        const std::size_t size = platform::globalSize(Dib);
        if (!dib::describe(bytes, size))
            condition = TWCC_BADVALUE;
        else if (!dib::toDisplayBitmap(bytes, size, *bitmap))
            condition = TWCC_LOWMEMORY;
        // The DIB is freed here, before the page is handed on: only the
        // display bitmap is held while the application works on it.
    }
    if (condition != TWCC_SUCCESS) {
        // A DIB that does not fit its block, or that cannot be drawn, is a
        // failed transfer; the source did its part, so the condition is ours.
        if (m_manager->OnAcquireFailed)
            m_manager->OnAcquireFailed(m_manager, Index, TWRC_FAILURE, condition);
        return;
    }
    m_manager->DoImageAcquired(m_manager, Index, bitmap.release(), Cancel);
}

} // namespace twain
