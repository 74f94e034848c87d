// The three file-system routines of the page store. They report nothing: an
// entry that cannot be deleted stays, and the routine goes on with the next one.
//
// Masks match names without regard to case, with "*" (any run) and "?" (one
// character); "*.*" matches every name, as on Windows. Listings are sorted
// ascending by name without regard to case, as NTFS lists them.
#pragma once

#include <string>
#include <vector>

namespace app {

// Appends the regular files in `folder` that match `mask` (hidden and read-only
// files included; folders, devices, pipes and dangling links not) to `list`,
// each preceded by the folder and "/" when `withFolder` is true. The list is
// neither cleared nor re-sorted; the appended names are in listing order.
// A missing folder lists nothing. False, with the reason in `error` and
// nothing appended, when the folder exists but cannot be read: callers must
// never take that for "no pages".
bool ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               bool withFolder, std::string* error = nullptr);

// Deletes the non-folder entries of `folder` that match `mask` (a symbolic link
// is deleted as a link). Does not descend. Returns whether any entry matched at
// all, "." and ".." included; false for a missing folder.
bool DeleteMatchingFiles(const std::string& folder, const std::string& mask);

// Deletes everything in `folder` that matches `mask` (sub-folders with all their
// contents, at every level below the first "*.*"), then the folder itself when
// it is empty. Never follows a symbolic link: a link, also `folder` itself when
// it is one, is removed as a link and its target is left untouched. Always true.
bool RemoveFolderTree(const std::string& folder, const std::string& mask);

// The mask rule above, exposed for the page store and its tests.
bool maskMatches(const std::string& mask, const std::string& name);

// Case-insensitive name order (upper-cased, as NTFS compares), ties by bytes.
bool nameLess(const std::string& a, const std::string& b);

} // namespace app
