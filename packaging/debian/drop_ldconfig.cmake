# Run by CPack after it built the .deb: takes out the postinst and postrm it
# wrote to call ldconfig. It writes them for any library below /usr/lib, but
# ours live in /usr/lib/veltorscanner, where the loader never looks, so the
# call would only cost every install time and draw lintian's warning.
# A script that does anything else is a change to look at, so it stops the build.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_package}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${_package}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(_changed FALSE)
  foreach(_script postinst postrm)
    set(_path "${_tree}/DEBIAN/${_script}")
    if(NOT EXISTS "${_path}")
      continue()
    endif()
    file(READ "${_path}" _text)
    string(REGEX REPLACE "#!/bin/sh\nset -e\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n?" ""
           _rest "${_text}")
    if(NOT _rest STREQUAL "")
      message(FATAL_ERROR "${_script} of ${_package} does more than call ldconfig:\n${_text}")
    endif()
    file(REMOVE "${_path}")
    set(_changed TRUE)
  endforeach()
  if(_changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build "${_tree}" "${_package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
