# Installation under the prefix: the program and the store tool in bin, the desktop entry in
# share/applications, and the program icon in the hicolor theme (rendered from the .ico that the
# program carries, so the menu shows the same picture as the window).
include(GNUInstallDirs)

install(TARGETS sklad sklad-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sklad)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/sklad.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT sklad)

# The .ico is drawn by hand at 32x32 in 16 colours; packaging/render-icons.py turns it into the
# theme's PNG sizes (whole multiples, so every pixel stays as drawn) and a scalable SVG.
file(GLOB SKLAD_ICON_SOURCE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/*.ico)
find_package(Python3 COMPONENTS Interpreter)
if(SKLAD_ICON_SOURCE AND Python3_Interpreter_FOUND)
  list(GET SKLAD_ICON_SOURCE 0 SKLAD_ICON_SOURCE)
  set(SKLAD_ICON_DIR ${CMAKE_BINARY_DIR}/share/icons)
  set(SKLAD_ICON_OUTPUTS)
  foreach(size 32 64 128 256)
    list(APPEND SKLAD_ICON_OUTPUTS ${SKLAD_ICON_DIR}/hicolor/${size}x${size}/apps/sklad.png)
  endforeach()
  list(APPEND SKLAD_ICON_OUTPUTS ${SKLAD_ICON_DIR}/hicolor/scalable/apps/sklad.svg)
  add_custom_command(
    OUTPUT ${SKLAD_ICON_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/render-icons.py
            ${SKLAD_ICON_SOURCE} ${SKLAD_ICON_DIR} sklad
    DEPENDS ${SKLAD_ICON_SOURCE} ${CMAKE_SOURCE_DIR}/packaging/render-icons.py
    COMMENT "Rendering the program icon for the desktop's icon theme"
    VERBATIM)
  add_custom_target(sklad_icons ALL DEPENDS ${SKLAD_ICON_OUTPUTS})
  foreach(icon ${SKLAD_ICON_OUTPUTS})
    file(RELATIVE_PATH rel ${SKLAD_ICON_DIR} ${icon})
    get_filename_component(rel_dir ${rel} DIRECTORY)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/${rel_dir} COMPONENT sklad)
  endforeach()
elseif(NOT SKLAD_ICON_SOURCE)
  message(STATUS "No app/*.ico yet: the desktop entry is installed without its icon")
else()
  message(WARNING "python3 not found: the program icon is not rendered for the desktop")
endif()
