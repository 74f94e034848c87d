// Our Windows records must be the system's, byte for byte: data sources read
// the MSG behind TW_EVENT.pEvent and write the DIB headers.
#include "platform/system/windows_types.h"

#include <cstddef>

namespace {
// Ours, taken before <windows.h> turns the names into its macros.
constexpr auto kOurWmUser = platform::WM_USER;
constexpr auto kOurBiRgb = platform::BI_RGB;
constexpr auto kOurBiBitfields = platform::BI_BITFIELDS;
} // namespace

#include <windows.h>

namespace platform {

static_assert(sizeof(WinMsg) == sizeof(MSG));
static_assert(offsetof(WinMsg, hwnd) == offsetof(MSG, hwnd));
static_assert(offsetof(WinMsg, message) == offsetof(MSG, message));
static_assert(offsetof(WinMsg, wParam) == offsetof(MSG, wParam));
static_assert(offsetof(WinMsg, lParam) == offsetof(MSG, lParam));
static_assert(offsetof(WinMsg, time) == offsetof(MSG, time));
static_assert(offsetof(WinMsg, x) == offsetof(MSG, pt) + offsetof(POINT, x));
static_assert(offsetof(WinMsg, y) == offsetof(MSG, pt) + offsetof(POINT, y));
static_assert(kOurWmUser == WM_USER);

static_assert(sizeof(BitmapFileHeader) == sizeof(BITMAPFILEHEADER));
static_assert(sizeof(BitmapCoreHeader) == sizeof(BITMAPCOREHEADER));
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(offsetof(BitmapInfoHeader, biClrUsed) == offsetof(BITMAPINFOHEADER, biClrUsed));
static_assert(sizeof(RgbQuad) == sizeof(RGBQUAD));
static_assert(sizeof(RgbTriple) == sizeof(RGBTRIPLE));
static_assert(kOurBiRgb == BI_RGB && kOurBiBitfields == BI_BITFIELDS);

} // namespace platform
