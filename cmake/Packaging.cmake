# The Debian package, made by CPack from what the install() rules beside each
# target and data file put in place:
#
#   cpack --preset release        (make package)
#
# Only Linux has a package so far; a Windows installer would be another
# generator here.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(PELMORA_PACKAGE_CONTACT "The Pelmora developers <developers@pelmora.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VENDOR "The Pelmora developers")
set(CPACK_PACKAGE_CONTACT "${PELMORA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The lines stay as written, so they keep to Debian's width.
set(CPACK_PACKAGE_DESCRIPTION
    "Pelmora gathers every image file of a folder tree into one flat output
folder. Files of the same name never overwrite one another or anything
already there, and no final name ever holds a half-written file. The
window is Korean; pelmora-cli makes the same run without a window.")
# Debian's own file name, pelmora_VERSION_ARCH.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The libraries the binaries link come from dpkg-shlibdeps. What they load
# at run time is named here: Qt's X11 display plugin, Qt's own Korean texts
# for its dialogs, and a font with Hangul in it. Without Qt's Wayland plugin
# the window still opens on a Wayland desktop, through XWayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, fonts-nanum | fonts-noto-cjk | fonts-unfonts-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
# The default build carries debug information; the package does not.
set(CPACK_STRIP_FILES ON)

include(CPack)
