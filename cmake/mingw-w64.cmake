# Cross-builds for 64-bit Windows with MinGW-w64 (the -posix compilers,
# whose std::thread needs no more than winpthreads). Libraries come only
# from the MinGW sysroot and from what scripts/windows-deps staged; programs
# built here run under Wine, so gtest_discover_tests and ctest work as on
# the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELMORA_MINGW_TRIPLE}-windres)

# Spelled without "..": a configure that found it spelled otherwise than the
# last would change every include flag and rebuild everything.
get_filename_component(pelmora_staged_prefix "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
set(PELMORA_WINDOWS_DEPS "${pelmora_staged_prefix}"
    CACHE PATH "What scripts/windows-deps staged: ICU, GoogleTest, {fmt} and nlohmann-json for MinGW")
set(CMAKE_FIND_ROOT_PATH /usr/${PELMORA_MINGW_TRIPLE} ${PELMORA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The window is built against the static Qt that scripts/windows-deps
# staged, whose toolchain file (the preset's) loads this one; Qt's code
# generators (moc, rcc, uic) are the host's own Qt 6 tools of the same
# version.
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt 6 tools are")
file(GLOB pelmora_host_qt_info /usr/lib/*/cmake/Qt6HostInfo)
if(pelmora_host_qt_info)
    list(GET pelmora_host_qt_info 0 pelmora_host_qt_info)
    get_filename_component(pelmora_host_qt_cmake "${pelmora_host_qt_info}" DIRECTORY)
    set(QT_HOST_PATH_CMAKE_DIR "${pelmora_host_qt_cmake}" CACHE PATH "The host Qt's CMake packages")
endif()

find_program(PELMORA_WINE NAMES wine wine64)
if(PELMORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PELMORA_WINE})
endif()
