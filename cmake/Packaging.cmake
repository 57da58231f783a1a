# The Debian packages: `cpack -G DEB` in the build folder gives, installable on Debian 12 with
# `apt install ./<file>.deb`:
#   sklad_<version>_<arch>.deb         a till: the program, sklad-till-setup
#   sklad-server_<version>_<arch>.deb  the store server: sklad-db, sklad-server-setup, the nightly job
#
# Depends: the libraries the binaries link are found by dpkg-shlibdeps, for each package from its
# own binaries (Qt 6 Core/Gui/Widgets and the Firebird client for the till, Qt 6 Core and the
# Firebird client alone for the server), with their minimum versions. Added by hand, since
# nothing links them but they are needed at run time:
#   the till's
#     firebird3.0-server-core  the embedded engine (plugins/libEngine12.so, intl/) that opens a store
#                              file on this machine; the engine is loaded by the client, not linked
#     qt6-translations-l10n    Qt's own button and dialog texts in Russian (qtbase_ru.qm)
#     fonts-liberation         Liberation Sans, which stands in for the window's Windows fonts
#   the server's
#     firebird3.0-server, firebird3.0-utils  the server, and isql-fb, gbak and gfix that the setup
#                              and the nightly job run
#     iproute2                 ss, with which the setup checks who holds the port
# The X11 platform plugin (libqxcb) ships in libqt6gui6 on Debian 12.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sklad")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "sklad")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sklad server)
set(CPACK_DEBIAN_SKLAD_PACKAGE_NAME "sklad")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "sklad-server")
set(CPACK_COMPONENT_SKLAD_DESCRIPTION "desktop client for the store's stock database
One window with the deliveries, the goods and the suppliers of the store
database on a Firebird 3 server (or a local store file through the embedded
engine). Edits are kept in the window until they are posted to the server.
Includes sklad-till-setup, which points a till at the shop's store server.")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "store server for the sklad desktop client
Sets up a Firebird 3 server for the shop's tills: sklad-server-setup makes it
listen on the shop's network and creates the store database with a login of
its own, and the nightly job backs the store up and sweeps it, scheduled by a
systemd timer or by cron. Includes sklad-db, which creates and checks the
store database.")
# The maintainer, "Name <address>", goes into the control file and the changelog. There is no
# default: a made-up address is an error in Debian's eyes. Set it when configuring
# (-DSKLAD_PACKAGE_MAINTAINER=...) or in the environment of cpack, which takes precedence.
set(SKLAD_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the Debian package: Name <address>")
if(SKLAD_PACKAGE_MAINTAINER STREQUAL "sklad maintainers <sklad@localhost>")
  # The made-up default of earlier builds, still in their caches.
  set(SKLAD_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the Debian package: Name <address>" FORCE)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKLAD_PACKAGE_MAINTAINER}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageMaintainer.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SKLAD_PACKAGE_DEPENDS
    "firebird3.0-server-core (>= 3.0), qt6-translations-l10n, fonts-liberation")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "firebird3.0-server (>= 3.0), firebird3.0-utils (>= 3.0), iproute2")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "database")
# The maintainer scripts enable the timer as Debian's helpers do, and purge what the job was given.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/server/conffiles ${CMAKE_SOURCE_DIR}/packaging/server/preinst
    ${CMAKE_SOURCE_DIR}/packaging/server/postinst ${CMAKE_SOURCE_DIR}/packaging/server/prerm
    ${CMAKE_SOURCE_DIR}/packaging/server/postrm)
include(CPack)

# Builds the packages from this build folder and checks their file lists and Depends lines. A
# sanitizer build makes no package anyone ships: its binaries are instrumented instead of
# fortified, so the check runs in the normal build only.
if(NOT SKLAD_SANITIZE)
  add_test(NAME deploy_package_check
           COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(deploy_package_check PROPERTIES TIMEOUT 600 RESOURCE_LOCK sklad_build_cpack
                       ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}")
endif()
