// Replacing a file so that a crash or a full disk never leaves it truncated:
// temporary name in the same folder, flush, rename. Each platform has its side
// (platform/posix/files, platform/windows/files).
#pragma once

#include <string>
#include <string_view>

namespace app {

// Writes `bytes` to a hidden temporary file beside `path` (".<name>.XXXXXX.part",
// which no "*.<ext>" mask of the target matches), flushes it, gives it the old
// file's permission bits (new files: rw for the user only unless `newFileMode`
// says otherwise, less the umask), renames it over `path` and flushes the folder.
// On failure the temporary file is removed, the old file is untouched, `error`
// (when given) receives the reason, and the answer is false. On Windows the
// file takes its folder's access rights instead of a mode, and a rename held
// up by another program is tried again for a few seconds (held_file.h).
bool replaceFileAtomically(const std::string& path, std::string_view bytes,
                           unsigned newFileMode = 0600, std::string* error = nullptr);

// Reads a whole regular file. False (with the reason) when it is missing, not a
// regular file or unreadable; `missing` tells the first case apart.
bool readRegularFile(const std::string& path, std::string& out, bool* missing = nullptr,
                     std::string* error = nullptr);

} // namespace app
