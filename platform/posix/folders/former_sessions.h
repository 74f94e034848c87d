// Sessions that an earlier version left in its base folder below the cache
// ($XDG_CACHE_HOME/veltorscan/), moved into today's base folder at start so
// that the first /scan for their id resumes them. No page is lost on the way:
// a rename where both folders share a file system; otherwise each file is
// copied, flushed, read back and compared, and only then is the original
// deleted. A page whose name is taken in the new folder gets the next free
// page name there; anything that cannot be moved stays where it was.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FormerSessions
{
    int sessionsMoved = 0; // session folders that reached the new base folder
    int filesMoved = 0;    // files moved one by one (copies, merges)
    // "path: reason" for everything left in the old folder.
    std::vector<std::string> left;
};

// Moves every session folder in `from` into `to` (made when missing). Nothing
// happens when `from` is missing or is `to`. Loose files and anything that is
// not a plain folder or file stay.
FormerSessions moveFormerSessions(const std::string& from, const std::string& to);

// Moves the single file `from` to `to` the same way (its folder made when
// missing). A file already at `to` is newer and wins: `from` stays then.
// Nothing happens when `from` is missing.
FormerSessions moveFormerFile(const std::string& from, const std::string& to);

} // namespace platform
