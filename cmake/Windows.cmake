# The Windows build (mingw-w64, see cmake/toolchains): the program's Windows
# side over the system's own services; no Qt, no SANE, no DSM of ours (the
# system's TWAIN_32.DLL is the DSM).

# Windows 7 APIs and up (newer ones are looked up at run time); every function
# is called by its explicit name (…W for paths and texts, which cross the seams
# in UTF-8), so UNICODE stays off. The lean headers keep min/max and friends out
# of C++.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# Tests run under Wine with the prefix of the test preset; discovery waits for
# ctest, so building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Boost is used for its headers only (Asio and Beast over Winsock): Debian's
# /usr/include/boost, seen through a folder that holds nothing else, so the
# host's C headers stay out of the cross build.
set(_veltor_boost_root ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${_veltor_boost_root})
file(CREATE_LINK /usr/include/boost ${_veltor_boost_root}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_veltor_boost_root})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
