#include "app/core/session/session_id.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace app {

namespace {

// How many UTF-16 code units `text` makes; SIZE_MAX when it is not valid
// UTF-8 (overlong forms and surrogates included): Windows would turn such
// bytes into U+FFFD, and two ids into one folder.
std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
        } else {
            return SIZE_MAX;
        }
        if (extra >= text.size() - at) // cut short
            return SIZE_MAX;
        for (std::size_t i = 1; i <= extra; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return SIZE_MAX;
            point = (point << 6) | (next & 0x3F);
        }
        constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return SIZE_MAX;
        units += point >= 0x10000 ? 2 : 1;
        at += extra + 1;
    }
    return units;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// A device name of Windows: the part before the first "." with its trailing
// spaces dropped, as Windows reads it.
bool isDeviceName(std::string_view id)
{
    std::string_view stem = id.substr(0, id.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equalsIgnoringCase(stem, device))
            return true;
    if (stem.size() < 4 || !(equalsIgnoringCase(stem.substr(0, 3), "COM") ||
                             equalsIgnoringCase(stem.substr(0, 3), "LPT")))
        return false;
    const std::string_view digit = stem.substr(3);
    if (digit.size() == 1)
        return digit[0] >= '0' && digit[0] <= '9';
    // ¹ ² ³ in UTF-8.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

} // namespace

bool isAcceptableSessionId(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    const bool forbidden = std::any_of(id.begin(), id.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || std::strchr("\\/:<>\"|?*", ch) != nullptr;
    });
    if (forbidden || id.back() == '.' || id.back() == ' ')
        return false;
    if (utf16Length(id) > kMaxSessionIdLength) // invalid UTF-8 too
        return false;
    return !isDeviceName(id);
}

} // namespace app
