// The only user-visible texts of the TWAIN layer, used by the source
// selection dialog of every platform (English on purpose).
#pragma once

namespace twain {

inline constexpr char SelectSourceCaption[] = "Select source";
inline constexpr char SelectSourceOkCaption[] = "&OK";
inline constexpr char SelectSourceCancelCaption[] = "&Cancel";

} // namespace twain
