// Reads one page from a device whose first frame was started: every frame,
// following single-colour passes with sane_start, into a PageBuilder.
// Runs on a worker thread; touches nothing but the device and its arguments.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/image/page_builder.h"

#include <atomic>

namespace dsm {

struct PageRead
{
    SANE_Status status = SANE_STATUS_GOOD;               // GOOD when the page is whole
    PageBuilder::Result build = PageBuilder::Result::Ok; // why the frames could not be kept
    PageImage page;
};

// `cancel` is polled around each read (a set flag cancels the scan and
// answers SANE_STATUS_CANCELLED, whatever the read said); whoever sets it
// also cancels the device, which ends a read that blocks. `percent` is
// updated as bytes arrive.
PageRead readPage(ScanDevice& device, double dotsPerInch, const std::atomic<bool>& cancel,
                  std::atomic<int>& percent);

} // namespace dsm
