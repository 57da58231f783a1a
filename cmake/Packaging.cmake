# The Debian package of a till: `cpack -G DEB` in the build folder gives sklad_<version>_<arch>.deb,
# installable on Debian 12 with `apt install ./sklad_*.deb`.
#
# Depends: the libraries the binaries link are found by dpkg-shlibdeps (Qt 6 Core/Gui/Widgets,
# the Firebird client, the C and C++ run time), with their minimum versions. Added by hand, since
# nothing links them but the program needs them at run time:
#   firebird3.0-server-core  the embedded engine (plugins/libEngine12.so, intl/) that opens a store
#                            file on this machine; the engine is loaded by the client, not linked
#   qt6-translations-l10n    Qt's own button and dialog texts in Russian (qtbase_ru.qm)
#   fonts-liberation         Liberation Sans, which stands in for the window's Windows fonts
# The X11 platform plugin (libqxcb) ships in libqt6gui6 on Debian 12.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sklad")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "sklad")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the store's stock database")
set(CPACK_PACKAGE_DESCRIPTION "One window with the deliveries, the goods and the suppliers of the store
database on a Firebird 3 server (or a local store file through the embedded
engine). Edits are kept in the window until they are posted to the server.
Includes sklad-db, which creates the store database.")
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "firebird3.0-server-core (>= 3.0), qt6-translations-l10n, fonts-liberation")
include(CPack)

# Builds the package from this build folder and checks its file list and Depends line.
add_test(NAME deploy_package_check
         COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(deploy_package_check PROPERTIES TIMEOUT 600
                     ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}")
