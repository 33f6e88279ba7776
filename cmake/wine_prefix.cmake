# cmake -DPREFIX=dir -P wine_prefix.cmake
cmake_minimum_required(VERSION 3.25)
# Creates the Wine prefix PREFIX once, non-interactively: no display, no
# standard input, and the .NET and HTML engines disabled so that no
# installer asks to download them. A prefix already made is left alone.
if(NOT PREFIX)
  message(FATAL_ERROR "PREFIX not set")
endif()
set(ready ${PREFIX}/.pcxfilter-ready)
if(EXISTS ${ready})
  message(STATUS "Wine prefix ${PREFIX} is ready")
  return()
endif()

set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND wineboot -i INPUT_FILE /dev/null RESULT_VARIABLE boot TIMEOUT 240)
# wineboot returns while the server is still writing the registry.
execute_process(COMMAND wineserver -w INPUT_FILE /dev/null TIMEOUT 60)
if(NOT boot EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
  message(FATAL_ERROR "wineboot -i failed (${boot}) for ${PREFIX}")
endif()
file(TOUCH ${ready})
message(STATUS "Wine prefix ${PREFIX} created")
