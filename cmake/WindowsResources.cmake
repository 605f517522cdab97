# What Explorer, the taskbar and a file's properties show of each Windows
# program: the icon, and its name and version (VERSIONINFO). The icon's PNG
# sizes are rendered from the SVG once (Qt on Windows has no SVG support,
# so the window takes them too, as resources); an .ico of them goes into
# every program.
#
#   pelmora_icon_pngs        the PNG files, 16 to 256 pixels
#   pelmora_icons            the target that makes them and the .ico
#   PELMORA_ICO              the .ico, also the installer's
#   pelmora_windows_resources(TARGET DESCRIPTION)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(PELMORA_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(PELMORA_ICON_SIZES 16 24 32 48 64 128 256)
set(PELMORA_ICO ${PELMORA_ICON_DIR}/pelmora.ico)
set(pelmora_icon_pngs)
set(icon_svg ${PROJECT_SOURCE_DIR}/data/icons/${PELMORA_APP_ID}.svg)
foreach(size IN LISTS PELMORA_ICON_SIZES)
    set(png ${PELMORA_ICON_DIR}/${size}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PELMORA_ICON_DIR}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
        DEPENDS ${icon_svg}
        VERBATIM)
    list(APPEND pelmora_icon_pngs ${png})
endforeach()
# The largest size is kept as PNG inside the .ico, as Windows Vista and
# later read it; the small ones as bitmaps, which every reader draws.
set(icon_bitmaps ${pelmora_icon_pngs})
list(REMOVE_ITEM icon_bitmaps ${PELMORA_ICON_DIR}/256.png)
add_custom_command(OUTPUT ${PELMORA_ICO}
    COMMAND ${ICOTOOL} --create --output ${PELMORA_ICO} ${icon_bitmaps} --raw ${PELMORA_ICON_DIR}/256.png
    DEPENDS ${pelmora_icon_pngs}
    VERBATIM)
add_custom_target(pelmora_icons DEPENDS ${pelmora_icon_pngs} ${PELMORA_ICO})

# Gives the program TARGET the icon and a VERSIONINFO naming it, with
# DESCRIPTION as the name Task Manager and the file's properties show.
function(pelmora_windows_resources target description)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
    set(PELMORA_PROGRAM_FILE ${target}.exe)
    set(PELMORA_PROGRAM_DESCRIPTION "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/src/platform/program.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${PELMORA_ICO})
    target_sources(${target} PRIVATE ${rc})
    add_dependencies(${target} pelmora_icons)
endfunction()
