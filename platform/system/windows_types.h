// The few Windows records the TWAIN layer exchanges with data sources:
// the window message record behind TW_EVENT.pEvent and the DIB headers of
// native transfers, laid out as Windows lays them out (32 and 64 bits; the
// Windows build checks them against the system's own).
#pragma once

#include <cstdint>

namespace platform {

// Natural alignment, as the Windows MSG record.
struct WinMsg
{
    void* hwnd;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::uint32_t time;
    std::int32_t x;
    std::int32_t y;
};

// Where <windows.h> came first, its macros of the same names stand in.
#ifndef WM_USER
constexpr std::uint32_t WM_USER = 0x0400;
#endif

#pragma pack(push, 2)
struct BitmapFileHeader
{
    std::uint16_t bfType; // "BM"
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};
#pragma pack(pop)

struct BitmapCoreHeader
{
    std::uint32_t bcSize; // 12
    std::uint16_t bcWidth;
    std::uint16_t bcHeight;
    std::uint16_t bcPlanes;
    std::uint16_t bcBitCount;
};

struct BitmapInfoHeader
{
    std::uint32_t biSize; // 40
    std::int32_t biWidth;
    std::int32_t biHeight; // positive: bottom-up rows; negative: top-down
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

struct RgbQuad
{
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

struct RgbTriple
{
    std::uint8_t rgbtBlue;
    std::uint8_t rgbtGreen;
    std::uint8_t rgbtRed;
};

#ifndef BI_RGB
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
#endif

static_assert(sizeof(BitmapFileHeader) == 14);
static_assert(sizeof(BitmapCoreHeader) == 12);
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(RgbQuad) == 4);
static_assert(sizeof(RgbTriple) == 3);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(WinMsg) == 48);
#else
static_assert(sizeof(WinMsg) == 28);
#endif

} // namespace platform
