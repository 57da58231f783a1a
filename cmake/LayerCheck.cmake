# The client library stays at the bottom of the data layer: only platform/db/fb/ speaks its
# language, and fb/ leans on nothing above platform/core. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P cmake/LayerCheck.cmake
# Every file that breaks the rule is named with its line; the run fails if there is one.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "LayerCheck: SOURCE_DIR not given")
endif()

set(failures 0)

# The program, its layers and its tools, outside fb/. The tests and the benchmark are left out:
# they read the server straight through the client, so that what they hold our layers to does not
# come through the layers themselves.
file(GLOB_RECURSE above RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
     ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h
     ${SOURCE_DIR}/ui/*.cpp ${SOURCE_DIR}/ui/*.h
     ${SOURCE_DIR}/data/*.cpp ${SOURCE_DIR}/data/*.h
     ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
list(FILTER above EXCLUDE REGEX "^platform/db/fb/")

# What names the client's own types, codes and calls. The client's environment variables for the
# login (ISC_USER, ISC_PASSWORD) are settings, not the client's API, and may be named anywhere.
set(client_names "(^|[^A-Za-z0-9_])(SQL_[A-Z]|Firebird::|namespace[ \t]+Firebird([^A-Za-z0-9_]|$)|isc_|ISC_)")

foreach(f ${above})
  file(STRINGS ${SOURCE_DIR}/${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(REPLACE "ISC_USER" "" plain "${line}")
    string(REPLACE "ISC_PASSWORD" "" plain "${plain}")
    if(plain MATCHES "${client_names}")
      message("${f}:${n}: names the client outside fb/: ${line}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

# fb/ includes its own headers, platform/core's and the system's, nothing else of ours.
file(GLOB bottom RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/db/fb/*.cpp ${SOURCE_DIR}/platform/db/fb/*.h)
foreach(f ${bottom})
  file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"platform/(db/fb|core)/[^\"/]+\"")
      message("${f}: includes from above the bottom: ${line}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "LayerCheck: ${failures} line(s) break the layering")
endif()
