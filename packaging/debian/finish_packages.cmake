# Run by CPack after it built the packages, to mend two things it gets wrong:
#
# - It writes a postinst and a postrm calling ldconfig for any library below
#   /usr/lib, but ours live in /usr/lib/veltorscanner, where the loader never
#   looks: the call would only cost every install time and draw lintian's
#   warning. A script that does anything else is a change to look at, so it
#   stops the build.
# - The -dbgsym package's md5sums name the files by their paths in CPack's
#   scratch folder, and it has no documentation folder: it gets the md5sums
#   dpkg expects and points its documentation to the main package's, as
#   Debian's own -dbgsym packages do.
find_program(DPKG_DEB dpkg-deb REQUIRED)

function(rebuild tree package)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  if(package MATCHES "\\.deb$")
    set(changed FALSE)
    foreach(script postinst postrm)
      set(path "${tree}/DEBIAN/${script}")
      if(NOT EXISTS "${path}")
        continue()
      endif()
      file(READ "${path}" text)
      string(REGEX REPLACE "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n*$"
                           "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${script} of ${package} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE "${path}")
      set(changed TRUE)
    endforeach()
    if(changed)
      rebuild("${tree}" "${package}")
    endif()
  else()
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym"
         SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK "${tree}/${file}")
        file(MD5 "${tree}/${file}" sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    rebuild("${tree}" "${package}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
