# Read by cpack when it makes the package: the maintainer from the environment, when set, wins
# over the configured one, and a package without one is refused.
if(NOT "$ENV{SKLAD_PACKAGE_MAINTAINER}" STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{SKLAD_PACKAGE_MAINTAINER}")
endif()
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The package needs a maintainer, \"Name <address>\": configure with "
                      "-DSKLAD_PACKAGE_MAINTAINER=... or set SKLAD_PACKAGE_MAINTAINER for cpack")
endif()
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
