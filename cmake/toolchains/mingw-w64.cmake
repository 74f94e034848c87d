# Cross build for Windows with Debian's mingw-w64 (posix thread model).
# Included by the per-architecture files, which set VELTOR_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)

# The -posix compilers give std::thread and std::mutex (Asio and our code use
# them); the plain names follow whatever update-alternatives says.
set(CMAKE_C_COMPILER ${VELTOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTOR_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables and DLLs carry their C++ run-time, so they run from any folder
# (and under Wine) without libstdc++ or winpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the programs under Wine, through the loader of
# the build's own architecture (tests/windows/wine_loader.sh says why).
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTOR_WINE_LOADER})
