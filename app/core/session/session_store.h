// The scan session: id, upload URL, the page list and the folder of page files.
// One per process, owned by the session object and used on the main thread only.
#pragma once

#include "app/core/session/kept_sessions.h"
#include "app/core/session/page_view.h"
#include "app/core/session/session_id.h"

#include <string>
#include <vector>

namespace app {

// "im" + number (at least four digits, zero-padded) + ".jpg".
std::string pageFileName(int number);

class SessionStore
{
public:
    // `baseFolder` must be absolute and not the root (std::invalid_argument
    // otherwise); it is kept with one trailing separator.
    SessionStore(std::string baseFolder, PageView& view);

    // The state is public: the flows change it directly.
    std::string sessionId, uploadUrl;
    std::vector<std::string> pages; // full paths, in listing order
    int currentPage = 0, pageCounter = 0;

    // Opens or resumes the session `id`: counter back to 0, the pages in its
    // folder listed and the current one shown. Answers false, changing nothing,
    // for a refused id. The new folder is made, read and its page shown before
    // anything of the open session is touched: a failure (folder that cannot
    // be made or read, page that cannot be shown) throws std::runtime_error and
    // leaves the open session, its pages and the preview as they were. Only then
    // does another id end the open session: its pages are set aside (see
    // KeptSessions) and its folder goes; with no session open, every other
    // session folder in the base folder is set aside the same way, so the first
    // /scan after a restart resumes the pages that survived it. Pages set aside
    // for `id` earlier come back into its folder first. Temporary files of
    // interrupted page writes in the folder are removed.
    bool OpenSession(const std::string& id, const std::string& uploadUrl);

    // Rebuilds the list from the session folder. The current page is brought
    // inside the list first (to the last page when it lay beyond the end, to the
    // first when negative), then shown. A folder that cannot be read throws
    // std::runtime_error and changes nothing.
    void ReloadPages();

    // Throws away every page of the session (its folder is removed).
    void DiscardPages();

    // Base folder + id, no trailing separator; the base folder itself when id is empty.
    std::string sessionFolder() const;
    const std::string& baseFolder() const { return m_baseFolder; }
    KeptSessions& kept() { return m_kept; }
    const KeptSessions& kept() const { return m_kept; }

    // Full path of the next page file: the first number at or above the counter
    // whose file does not exist and whose path is not listed. The counter moves
    // past it. Throws std::runtime_error when the numbers run out.
    std::string takeNextPagePath();

    // The session part of closing the window: list cleared, session folder
    // removed when it exists, id emptied.
    void endSession();

private:
    // The page files in `folder`, or std::runtime_error when it cannot be read.
    std::vector<std::string> listPages(const std::string& folder) const;
    // Everything in the base folder except the folder of `keep`.
    void removeOtherSessions(const std::string& keep);

    std::string m_baseFolder; // ends in kFolderSeparator
    PageView& m_view;
    KeptSessions m_kept;
};

// Writes `bytes` to a temporary name in the target's folder (one that no "*.jpg"
// mask matches), flushes it to disk and renames it over `path`. A failure leaves
// the old file (if any) as it was and throws std::runtime_error naming the path.
void writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace app
