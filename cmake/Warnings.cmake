# Our own targets are built with -Wall -Wextra and, unless SKLAD_WERROR is OFF, with warnings as
# errors. Set per target with sklad_warnings(<target>), never globally: what Qt or Firebird headers
# bring in under a newer compiler is no reason to fail a build of somebody else's code.
option(SKLAD_WERROR "Treat compiler warnings in sklad's own targets as errors" ON)

function(sklad_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(SKLAD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
