# Fails the build unless the PE program EXE is marked large-address-aware
# (IMAGE_FILE_LARGE_ADDRESS_AWARE in its file header's Characteristics).
#   cmake -DEXE=<program.exe> -P CheckLargeAddressAware.cmake

function(read_le offset size out)
  file(READ "${EXE}" hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "(${value} << 8) + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

read_le(60 4 header)                        # e_lfanew
math(EXPR at "${header} + 4 + 18")          # after "PE\0\0", Characteristics
read_le(${at} 2 characteristics)
math(EXPR aware "${characteristics} & 0x20")
if(NOT aware)
  message(FATAL_ERROR "${EXE} is not large-address-aware (Characteristics ${characteristics})")
endif()
