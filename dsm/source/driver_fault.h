// What the clerk is told when the scanner's driver stopped or stopped
// answering: the source reports it in its own box, as a TWAIN driver reports
// its own errors, and answers TWCC_OPERATIONERROR ("the source has told the
// user") so the application adds no box of its own.
#pragma once

#include "dsm/device/scan_device.h"

#include <string>

namespace dsm {

class SourceUi;

enum class DriverMoment {
    Listing,   // the device list
    Preparing, // opening the source, its window, applying its choices
    Scanning,  // starting a sheet or reading its page
};

// The Spanish text for `fault` at `moment`; empty for DriverFault::None.
std::string driverFaultText(DriverFault fault, DriverMoment moment);

// Shows the box over `parentHandle` when `ui` can, titled `title`; true when
// there was a fault to tell.
bool tellDriverFault(DriverFault fault, DriverMoment moment, SourceUi* ui, const std::string& title,
                     void* parentHandle);

} // namespace dsm
