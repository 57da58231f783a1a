# Installation under the prefix, in two components, one package each (see Packaging.cmake):
#   sklad   a till: the program, its menu entry and icon (rendered from the .ico that the program
#           carries, so the menu shows the same picture as the window), sklad-till-setup, and the
#           store tool as a private helper in lib/sklad, which the till's setup checks the store
#           with and a till with its own store file creates it with
#   server  the store server: sklad-db, sklad-server-setup, the nightly job with its systemd
#           units and its cron entry
include(GNUInstallDirs)

install(TARGETS sklad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sklad)
install(TARGETS sklad-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS sklad-db RUNTIME DESTINATION lib/sklad COMPONENT sklad)

# The compiler's and the C library's notes in .comment say nothing a user of the package needs;
# Debian's packages leave them out. Taken out of the installed copies, after they are stripped.
foreach(installed ${CMAKE_INSTALL_BINDIR}/sklad:sklad lib/sklad/sklad-db:sklad
                  ${CMAKE_INSTALL_BINDIR}/sklad-db:server)
  string(REPLACE ":" ";" installed "${installed}")
  list(GET installed 0 installed_path)
  list(GET installed 1 installed_component)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed_path}\")
    execute_process(COMMAND [[${CMAKE_OBJCOPY}]] --remove-section=.comment \"\${bin}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"objcopy could not take .comment out of \${bin}\")
    endif()
  " COMPONENT ${installed_component})
endforeach()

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

# The till's and the server's setup, each as one file that needs nothing beside it: the terminal
# helper they source in the source tree is written into them. The till's finds the store tool
# where its package puts it.
set(SKLAD_SETUP_SOURCES ${CMAKE_SOURCE_DIR}/scripts/till-setup.sh ${CMAKE_SOURCE_DIR}/scripts/shop-server-setup.sh
                        ${CMAKE_SOURCE_DIR}/scripts/ask-hidden.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SKLAD_SETUP_SOURCES})
file(READ ${CMAKE_SOURCE_DIR}/scripts/ask-hidden.sh SKLAD_ASK_HIDDEN)
set(SKLAD_SOURCE_LINE ". \"$(dirname \"$0\")/ask-hidden.sh\"\n")
foreach(setup till-setup:sklad-till-setup shop-server-setup:sklad-server-setup)
  string(REPLACE ":" ";" setup "${setup}")
  list(GET setup 0 setup_source)
  list(GET setup 1 setup_name)
  file(READ ${CMAKE_SOURCE_DIR}/scripts/${setup_source}.sh SKLAD_SETUP)
  string(FIND "${SKLAD_SETUP}" "${SKLAD_SOURCE_LINE}" SKLAD_SOURCE_AT)
  if(SKLAD_SOURCE_AT EQUAL -1)
    message(FATAL_ERROR "scripts/${setup_source}.sh no longer sources ask-hidden.sh as Install.cmake expects")
  endif()
  string(REPLACE "${SKLAD_SOURCE_LINE}" "${SKLAD_ASK_HIDDEN}" SKLAD_SETUP "${SKLAD_SETUP}")
  file(WRITE ${CMAKE_BINARY_DIR}/share/${setup_name} "${SKLAD_SETUP}")
endforeach()
install(PROGRAMS ${CMAKE_BINARY_DIR}/share/sklad-till-setup DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sklad)
install(PROGRAMS ${CMAKE_BINARY_DIR}/share/sklad-server-setup DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/shop-nightly.sh DESTINATION ${CMAKE_INSTALL_SBINDIR}
        RENAME sklad-nightly COMPONENT server)
# The nightly job's schedule: a systemd timer, and a cron entry for a server where systemd does
# not run (it steps aside where it does). Both wait for the setup's settings.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/server/sklad-nightly.service ${CMAKE_SOURCE_DIR}/packaging/server/sklad-nightly.timer
        DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/server/sklad-nightly.cron DESTINATION /etc/cron.d
        RENAME sklad-nightly COMPONENT server)

# Manual pages, compressed as Debian wants them (no time stamp in the gzip header).
set(SKLAD_MAN_PAGES)
foreach(page sklad.1:sklad sklad-till-setup.1:sklad sklad-db.1:server sklad-server-setup.8:server
             sklad-nightly.8:server)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 page_file)
  list(GET page 1 page_component)
  string(REGEX REPLACE ".*\\." "" section "${page_file}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page_file} ${CMAKE_BINARY_DIR}/share/man/${page_file} @ONLY)
  set(gz ${CMAKE_BINARY_DIR}/share/man/man${section}/${page_file}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man${section}
    COMMAND sh -c "gzip -9n -c '${CMAKE_BINARY_DIR}/share/man/${page_file}' >'${gz}'"
    DEPENDS ${CMAKE_BINARY_DIR}/share/man/${page_file}
    VERBATIM)
  list(APPEND SKLAD_MAN_PAGES ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${page_component})
endforeach()
add_custom_target(sklad_man_pages ALL DEPENDS ${SKLAD_MAN_PAGES})

# Each package's copyright and changelog, in its own doc folder. The changelog names the
# maintainer, who is known when the package is made (see Packaging.cmake), so it is written at
# install time.
foreach(doc sklad:sklad sklad-server:server)
  string(REPLACE ":" ";" doc "${doc}")
  list(GET doc 0 doc_package)
  list(GET doc 1 doc_component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${doc_package}
          COMPONENT ${doc_component})
  install(CODE "
    set(SKLAD_PACKAGE_MAINTAINER \"\$ENV{SKLAD_PACKAGE_MAINTAINER}\")
    if(SKLAD_PACKAGE_MAINTAINER STREQUAL \"\")
      set(SKLAD_PACKAGE_MAINTAINER [[${SKLAD_PACKAGE_MAINTAINER}]])
    endif()
    if(SKLAD_PACKAGE_MAINTAINER STREQUAL \"\")
      message(STATUS \"No changelog: SKLAD_PACKAGE_MAINTAINER is not set\")
    else()
      set(PROJECT_VERSION [[${PROJECT_VERSION}]])
      set(SKLAD_PACKAGE [[${doc_package}]])
      set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/${doc_package}\")
      configure_file([[${CMAKE_SOURCE_DIR}/packaging/changelog.in]] \"\${doc}/changelog\" @ONLY)
      execute_process(COMMAND gzip -9nf \"\${doc}/changelog\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"gzip of the changelog failed\")
      endif()
    endif()
  " COMPONENT ${doc_component})
endforeach()
