option(VELTOR_BUILD_TESTS "Build the test suite" ON)
option(VELTOR_BUILD_BENCH "Build the benchmarks" OFF)
option(VELTOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELTOR_FUZZ_ONLY "Build only the libFuzzer targets (needs clang)" OFF)
option(VELTOR_WERROR "Treat warnings as errors" OFF)
# The DSM, its windows and its SANE helper are the program's own, not libraries
# for others: they go to a folder of the package, out of the linker's path.
set(VELTOR_PRIVATE_LIBDIR "lib/veltorscanner"
    CACHE STRING "Folder of the DSM and its helper, relative to the prefix")

# One place for the project's warning and sanitizer flags.
add_compile_options(-Wall -Wextra)
if(VELTOR_WERROR)
  add_compile_options(-Werror)
endif()

if(VELTOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VELTOR_FUZZ_ONLY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Fuzz builds need clang (configure with the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds a libFuzzer target; only built in fuzz builds.
function(veltor_add_fuzzer name)
  if(NOT VELTOR_FUZZ_ONLY)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# Adds each listed sub-folder. A listed folder without a CMakeLists.txt is an
# error: a typo or a lost folder must not drop its targets and tests in silence.
function(veltor_add_subdirs)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}: listed, but it has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
