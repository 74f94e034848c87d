// Reads one page from a device whose first frame was started: every frame,
// following single-colour passes with sane_start, into a PageBuilder.
// Runs on a worker thread; touches nothing but the device and its arguments.
#pragma once

#include "dsm/sane/page_builder.h"
#include "dsm/sane/sane_device.h"

#include <atomic>

namespace dsm {

struct PageRead
{
    SANE_Status status = SANE_STATUS_GOOD;               // GOOD when the page is whole
    PageBuilder::Result build = PageBuilder::Result::Ok; // why the frames could not be kept
    PageImage page;
};

// `cancel` is polled between reads (a set flag cancels the scan and answers
// SANE_STATUS_CANCELLED); `percent` is updated as bytes arrive.
PageRead readPage(SaneDevice& device, double dotsPerInch, const std::atomic<bool>& cancel,
                  std::atomic<int>& percent);

} // namespace dsm
