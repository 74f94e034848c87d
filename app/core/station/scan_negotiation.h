// The scan settings a web page asked for, negotiated with an open source
// through TWAIN capabilities before it is enabled: each setting the source
// lacks takes the nearest it has, and what it took is read back.
#pragma once

#include "app/core/session/scan_options.h"
#include "twain/core/source_manager.h"

namespace app::capture {

// Sets on `source` (open, not enabled) what `asked` names, in the order
// source (feeder, duplex), pixel type, resolution, paper size; answers what
// the source reports for each of them afterwards. Settings not asked for are
// not touched; one the source cannot set keeps the source's own.
AppliedSettings negotiateScanSettings(twain::TTwainSource& source, const ScanOptions& asked);

} // namespace app::capture
