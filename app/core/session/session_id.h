// Which session ids the station takes. An id becomes the name of the
// session's folder, so it must name one folder, the same one, on every system
// the station runs on: a web page gets the same answer wherever it asks.
// The JavaScript client (examples/client, isAcceptableSessionId) holds the
// same rule, and a table of ids is run through both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// At most this many UTF-16 code units (what JavaScript's `length` counts): a
// page path, base folder and temporary name included, stays far below the
// 260 characters Windows allows.
inline constexpr std::size_t kMaxSessionIdLength = 100;

// An id is refused when it
// - is empty, "." or "..";
// - is not valid UTF-8, or holds a control character (U+0000 to U+001F,
//   U+007F) or one of \ / : < > " | ? *;
// - ends in "." or " ", which Windows drops ("A17." would be the folder of
//   "A17", "..." no folder at all);
// - is a device name of Windows, alone or before an extension and in any case:
//   CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also
//   with the digits ¹ ² ³), as in "nul.txt" or "Com1 .log";
// - is longer than kMaxSessionIdLength.
bool isAcceptableSessionId(std::string_view id);

} // namespace app
