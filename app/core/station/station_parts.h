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

    // The page indicator after the list or the current page changed.
    void showPageCount() const
    {
        const int count = static_cast<int>(store.pages.size());
        const bool listed = store.currentPage >= 0 && store.currentPage < count;
        view.showPageIndicator(listed ? store.currentPage + 1 : 0, listed ? count : 0);
    }
};

} // namespace app
