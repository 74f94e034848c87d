# 64-bit Windows (x64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELTOR_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
