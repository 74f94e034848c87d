// The parts of the scan station that its flows work on together.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/imaging/jpeg_codec.h"
#include "app/core/session/scan_options.h"
#include "app/core/session/session_store.h"
#include "app/core/station/busy_state.h"
#include "app/core/station/station_view.h"

namespace app {

// What the web page asked of the open session and how it went, beyond the
// store: read by /status and /events.
struct SessionProgress
{
    ScanOptions options{};     // of the last /scan
    AppliedSettings applied{}; // what the scanner took of them
    int sent = 0, failed = 0;  // in the last upload
    std::optional<std::string> error{};
    bool complete = false; // the last upload sent every page
    // Publishes the session's status; set by the station.
    std::function<void()> changed{};

    // A new session: nothing asked, nothing sent yet.
    void reset() { *this = SessionProgress{.changed = std::move(changed)}; }

    void notify() const
    {
        if (changed)
            changed();
    }
};

struct StationParts
{
    StationView& view;
    SessionStore& store;
    BusyState& busy;
    const JpegCodec& jpeg;
    SessionProgress& progress;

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
