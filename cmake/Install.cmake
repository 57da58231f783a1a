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

# The till's setup, as one file that needs nothing beside it: the terminal helper it sources in
# the source tree is written into it.
set(SKLAD_TILL_SETUP_SOURCES ${CMAKE_SOURCE_DIR}/scripts/till-setup.sh ${CMAKE_SOURCE_DIR}/scripts/ask-hidden.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SKLAD_TILL_SETUP_SOURCES})
file(READ ${CMAKE_SOURCE_DIR}/scripts/till-setup.sh SKLAD_TILL_SETUP)
file(READ ${CMAKE_SOURCE_DIR}/scripts/ask-hidden.sh SKLAD_ASK_HIDDEN)
set(SKLAD_SOURCE_LINE ". \"$(dirname \"$0\")/ask-hidden.sh\"\n")
string(FIND "${SKLAD_TILL_SETUP}" "${SKLAD_SOURCE_LINE}" SKLAD_SOURCE_AT)
if(SKLAD_SOURCE_AT EQUAL -1)
  message(FATAL_ERROR "scripts/till-setup.sh no longer sources ask-hidden.sh as Install.cmake expects")
endif()
string(REPLACE "${SKLAD_SOURCE_LINE}" "${SKLAD_ASK_HIDDEN}" SKLAD_TILL_SETUP "${SKLAD_TILL_SETUP}")
file(WRITE ${CMAKE_BINARY_DIR}/share/sklad-till-setup "${SKLAD_TILL_SETUP}")
install(PROGRAMS ${CMAKE_BINARY_DIR}/share/sklad-till-setup DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sklad)

# Manual pages, compressed as Debian wants them (no time stamp in the gzip header).
set(SKLAD_MAN_PAGES)
foreach(page sklad sklad-db sklad-till-setup)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 ${CMAKE_BINARY_DIR}/share/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/share/man/man1/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
    COMMAND sh -c "gzip -9n -c '${CMAKE_BINARY_DIR}/share/man/${page}.1' >'${CMAKE_BINARY_DIR}/share/man/man1/${page}.1.gz'"
    DEPENDS ${CMAKE_BINARY_DIR}/share/man/${page}.1
    VERBATIM)
  list(APPEND SKLAD_MAN_PAGES ${CMAKE_BINARY_DIR}/share/man/man1/${page}.1.gz)
endforeach()
add_custom_target(sklad_man_pages ALL DEPENDS ${SKLAD_MAN_PAGES})
install(FILES ${SKLAD_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sklad)

# The package's copyright and changelog. The changelog names the maintainer, who is known when
# the package is made (see Packaging.cmake), so it is written at install time.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sklad)
install(CODE "
  set(SKLAD_PACKAGE_MAINTAINER \"\$ENV{SKLAD_PACKAGE_MAINTAINER}\")
  if(SKLAD_PACKAGE_MAINTAINER STREQUAL \"\")
    set(SKLAD_PACKAGE_MAINTAINER [[${SKLAD_PACKAGE_MAINTAINER}]])
  endif()
  if(SKLAD_PACKAGE_MAINTAINER STREQUAL \"\")
    message(STATUS \"No changelog: SKLAD_PACKAGE_MAINTAINER is not set\")
  else()
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    configure_file([[${CMAKE_SOURCE_DIR}/packaging/changelog.in]] \"\${doc}/changelog\" @ONLY)
    execute_process(COMMAND gzip -9nf \"\${doc}/changelog\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"gzip of the changelog failed\")
    endif()
  endif()
" COMPONENT sklad)
