// The parts of the scan station that its flows work on together.
#pragma once

#include "app/core/imaging/jpeg_codec.h"
#include "app/core/session/session_store.h"
#include "app/core/station/busy_state.h"
#include "app/core/station/station_view.h"

namespace app {

struct StationParts
{
    StationView& view;
    SessionStore& store;
    BusyState& busy;
    const JpegCodec& jpeg;

    // The page file at `path` in the preview; throws when it cannot be read.
    void showPage(const std::string& path) const { view.showPicture(decodeFile(jpeg, path)); }
};

} // namespace app
