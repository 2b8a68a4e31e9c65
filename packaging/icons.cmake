# The program's icon is drawn once, as SVG, and rendered at build time to the PNG sizes that
# desktops and the window's title bar use (Debian: librsvg2-bin).
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert is missing; scripts/install-deps.sh installs librsvg2-bin")
endif()

set(VEKTAND_ICON_NAME vektand-confhelper)
set(VEKTAND_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/${VEKTAND_ICON_NAME}.svg)
set(VEKTAND_ICON_SIZES 16 32 48 64 128 256)
set(VEKTAND_ICON_PNGS)
foreach(size IN LISTS VEKTAND_ICON_SIZES)
    set(png_dir ${CMAKE_BINARY_DIR}/icons/${size}x${size})
    set(png ${png_dir}/${VEKTAND_ICON_NAME}.png)
    add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${png_dir}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${VEKTAND_ICON_SVG}
        DEPENDS ${VEKTAND_ICON_SVG}
        COMMENT "Rendering the icon at ${size} px"
        VERBATIM)
    set_source_files_properties(${png} PROPERTIES GENERATED TRUE)
    list(APPEND VEKTAND_ICON_PNGS ${png})
endforeach()
add_custom_target(vektand_icons DEPENDS ${VEKTAND_ICON_PNGS})
