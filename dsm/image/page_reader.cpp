#include "dsm/image/page_reader.h"

#include <algorithm>

namespace dsm {

PageRead readPage(ScanDevice& device, double dotsPerInch, const std::atomic<bool>& cancel,
                  std::atomic<int>& percent)
{
    PageRead result;
    PageBuilder builder(dotsPerInch);
    for (int frame = 0;; ++frame) {
        if (frame > 0) {
            // The next single-colour pass.
            result.status = device.start();
            if (result.status != SANE_STATUS_GOOD)
                return result;
        }
        SANE_Parameters parameters{};
        result.status = device.parameters(parameters);
        if (result.status != SANE_STATUS_GOOD)
            return result;
        result.build = builder.beginFrame(parameters);
        if (result.build != PageBuilder::Result::Ok) {
            device.cancel();
            result.status = SANE_STATUS_UNSUPPORTED;
            return result;
        }
        for (;;) {
            if (cancel.load()) {
                device.cancel();
                result.status = SANE_STATUS_CANCELLED;
                return result;
            }
            // The device's own memory: for the helper, the pages it shares.
            ReadChunk chunk;
            const SANE_Status status = device.read(chunk);
            const int length = chunk.data ? chunk.length : 0;
            // A cancel that reached the device ends the read however the
            // backend words it (some answer EOF): the page is not whole.
            if (cancel.load()) {
                device.cancel();
                result.status = SANE_STATUS_CANCELLED;
                return result;
            }
            if (length > 0) {
                result.build = builder.append(chunk.data, static_cast<std::size_t>(length));
                if (result.build != PageBuilder::Result::Ok) {
                    device.cancel();
                    result.status = SANE_STATUS_NO_MEM;
                    return result;
                }
                if (builder.expectedBytes() > 0)
                    percent = static_cast<int>(std::min<std::uint64_t>(
                        100, builder.receivedBytes() * 100 / builder.expectedBytes()));
            }
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD) {
                result.status = status;
                return result;
            }
        }
        builder.endFrame();
        // A backend that never ends its passes must not keep us here.
        if (parameters.last_frame || frame >= 3)
            break;
    }
    result.page = builder.finish();
    if (!result.page.valid()) {
        result.status = SANE_STATUS_IO_ERROR;
        result.build = PageBuilder::Result::Ok;
    }
    return result;
}

} // namespace dsm
