# 32-bit Windows (x86), the shipping build: TWAIN_32.DLL and most scanner
# drivers are 32-bit.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELTOR_MINGW_TRIPLE i686-w64-mingw32)
set(VELTOR_WINE_LOADER /usr/bin/wine) # Debian's launcher: the 32-bit loader
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
