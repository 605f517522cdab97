# The packages, made by CPack from what the install() rules beside each
# target and data file put in place:
#
#   cpack --preset release            (make package: the Debian package)
#   cpack --preset windows-release    (make package-windows: the installer and the .zip)

set(CPACK_PACKAGE_VENDOR "The Pelmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
    # An installer (NSIS: per user or for all users, a Start menu entry, an
    # uninstaller, English and Korean, the licence page; our own script in
    # cmake/nsis) and the same files as a portable .zip.
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_NAME Pelmora)
    set(CPACK_PACKAGE_FILE_NAME Pelmora-${PROJECT_VERSION}-win64)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY Pelmora)
    list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
    # The programs' .ico (cmake/WindowsResources.cmake) on the installer and
    # the uninstaller.
    set(CPACK_NSIS_MUI_ICON ${PELMORA_ICO})
    set(CPACK_NSIS_MUI_UNIICON ${CPACK_NSIS_MUI_ICON})
    # The smallest installer for users; a quick one where the tests make it
    # (16 s less under Wine's test run): they try what it does, not its size.
    if(PELMORA_BUILD_TESTS)
        set(CPACK_NSIS_COMPRESSOR zlib)
    else()
        set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    endif()
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PELMORA_RUNNING_MARK ${PELMORA_RUNNING_MARK})
    # Signing, where PELMORA_SIGN_COMMAND names a command that signs the
    # file given as its last argument in place: the programs before they
    # are packed, the uninstaller and the installer as makensis writes them.
    # Read when cpack runs, not when the build is configured.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/nsis/signing.cmake)
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/nsis/sign-programs.cmake)
    include(CPack)
    return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
# The Maintainer field: the makers and where bugs go, as --help and the
# manuals give it.
set(CPACK_PACKAGE_CONTACT "The Pelmora developers <${PELMORA_BUG_ADDRESS}>")
# The lines stay as written, so they keep to Debian's width.
set(CPACK_PACKAGE_DESCRIPTION
    "Pelmora gathers every image file of a folder tree into one flat output
folder. Files of the same name never overwrite one another or anything
already there, and no final name ever holds a half-written file. The
window is Korean; pelmora-cli makes the same run without a window.")
# Debian's own file name, pelmora_VERSION_ARCH.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# SPDX identifier of the licence, in the package's own metadata.
set(CPACK_DEBIAN_PACKAGE_LICENSE GPL-3.0-or-later)
# The libraries the binaries link come from dpkg-shlibdeps. What they load
# at run time is named here: Qt's X11 display plugin and a font with Hangul
# in it (Qt's own Korean texts are compiled into the window). Without Qt's
# Wayland plugin the window still opens on a Wayland desktop, through
# XWayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-nanum | fonts-noto-cjk | fonts-unfonts-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
# The default build carries debug information; the package does not.
set(CPACK_STRIP_FILES ON)

include(CPack)
