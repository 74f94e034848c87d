// The scan session: id, upload URL, the page list and the folder of page files.
// One per process, owned by the main window and used on its thread only.
#pragma once

#include "app/session/page_view.h"

#include <string>
#include <vector>

namespace app {

// $XDG_CACHE_HOME/veltorscan/ (~/.cache/veltorscan/ when unset or relative);
// always ends in "/". Throws std::runtime_error when no home folder is known.
std::string defaultBaseFolder();

// An id must stand as one folder name: not empty, not "." or "..", and free of
// "\ / : < > \" | ? *" and control characters. Checked the same on every platform.
bool isAcceptableSessionId(const std::string& id);

// "im" + number (at least four digits, zero-padded) + ".jpg".
std::string pageFileName(int number);

class SessionStore
{
public:
    // `baseFolder` must be absolute and not the root (std::invalid_argument otherwise).
    SessionStore(std::string baseFolder, PageView& view);

    // The state is public: the window's handlers change it directly.
    std::string sessionId, uploadUrl;
    std::vector<std::string> pages; // full paths, in listing order
    int currentPage = 0, pageCounter = 0;

    // Opens or resumes the session `id`: counter back to 0; another id clears the
    // list and removes the old session's folder first. Answers false, changing
    // nothing, for a refused id. Throws std::runtime_error when the session folder
    // cannot be created, and passes on an error of the view.
    bool OpenSession(const std::string& id, const std::string& uploadUrl);

    // Rebuilds the list from the session folder. The current page is brought
    // inside the list first (to the last page when it lay beyond the end, to the
    // first when negative), then shown.
    void ReloadPages();

    // Throws away every page of the session (its folder is removed).
    void DiscardPages();

    // Base folder + id, no trailing "/"; the base folder itself when id is empty.
    std::string sessionFolder() const;
    const std::string& baseFolder() const { return m_baseFolder; }

    // Full path of the next page file: the first number at or above the counter
    // whose file does not exist and whose path is not listed. The counter moves
    // past it. Throws std::runtime_error when the numbers run out.
    std::string takeNextPagePath();

    // The session part of closing the window: list cleared, session folder
    // removed when it exists, id emptied.
    void endSession();

private:
    std::string m_baseFolder; // ends in "/"
    PageView& m_view;
};

// Writes `bytes` to a temporary name in the target's folder (one that no "*.jpg"
// mask matches), flushes it to disk and renames it over `path`. A failure leaves
// the old file (if any) as it was and throws std::runtime_error naming the path.
void writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace app
