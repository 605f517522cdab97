# Run by cpack for each package (CPACK_PROJECT_CONFIG_FILE): has makensis
# sign the installer and the uninstaller with PELMORA_SIGN_COMMAND, where one
# is given. makensis runs it with the file's path and fails on a status
# other than 0.
set(CPACK_PELMORA_SIGNING "")
if(NOT "$ENV{PELMORA_SIGN_COMMAND}" STREQUAL "")
    set(sign_command "$ENV{PELMORA_SIGN_COMMAND}")
    if(sign_command MATCHES "`")
        message(FATAL_ERROR "PELMORA_SIGN_COMMAND holds a backtick, which makensis cannot be handed")
    endif()
    set(CPACK_PELMORA_SIGNING "!finalize `${sign_command} \"%1\"` = 0\n!uninstfinalize `${sign_command} \"%1\"` = 0")
endif()
