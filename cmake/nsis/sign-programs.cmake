# Run by cpack once the files of a package are staged, before they are
# packed (CPACK_PRE_BUILD_SCRIPTS): signs each program with
# PELMORA_SIGN_COMMAND, where one is given (cmake/nsis/signing.cmake).
if("$ENV{PELMORA_SIGN_COMMAND}" STREQUAL "")
    return()
endif()
separate_arguments(sign_command NATIVE_COMMAND "$ENV{PELMORA_SIGN_COMMAND}")
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${sign_command} ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
