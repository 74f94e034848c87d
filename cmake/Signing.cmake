# Authenticode signing of the Windows program and its installers at build
# time. Unsigned by default; a certificate given (here or in the environment
# variable of the same name) signs all of them:
#
#   VELTOR_SIGN_CERT=/secure/codesign.p12 VELTOR_SIGN_PASSWORD_FILE=/secure/pass \
#     cmake --preset windows-x64
set(VELTOR_SIGN_CERT "$ENV{VELTOR_SIGN_CERT}"
    CACHE FILEPATH "PKCS#12 file (certificate, chain, key) that signs the Windows program and installers; empty: unsigned")
set(VELTOR_SIGN_PASSWORD_FILE "$ENV{VELTOR_SIGN_PASSWORD_FILE}"
    CACHE FILEPATH "File holding the PKCS#12 file's password (the password itself is never stored here)")
set(VELTOR_SIGN_TIMESTAMP_URL "$ENV{VELTOR_SIGN_TIMESTAMP_URL}"
    CACHE STRING "RFC 3161 timestamp server for the signatures; empty: none")

if(VELTOR_SIGN_CERT)
  find_program(VELTOR_OSSLSIGNCODE osslsigncode REQUIRED)
  message(STATUS "Signing the Windows program and installers with ${VELTOR_SIGN_CERT}")
endif()

# In `out_var`, the COMMAND words of a custom command that signs `file` in
# place, or nothing when unsigned.
function(veltor_sign_commands out_var file)
  if(VELTOR_SIGN_CERT)
    set(${out_var}
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/sign/sign-windows.sh ${VELTOR_SIGN_CERT}
                "${VELTOR_SIGN_PASSWORD_FILE}" ${file} "${VELTOR_SIGN_TIMESTAMP_URL}"
        PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()
