# cmake -DSETTINGS=package_check_settings.cmake -P install_check.cmake
# The install of a build as a host program's author sees it: `cmake
# --install` into a scratch prefix; exactly the expected files there (on
# Linux with the libraries' SONAMEs), none of the package files naming the
# source or build tree; then the consumer project (every header as C99 and
# C++17, the record offsets from C, a program linked against both
# libraries, the C host example) configured and built against the prefix
# alone with the build's own compilers; and the host run on a sample file,
# under the build's emulator where there is one.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

# run_step(out command...): the command's output; a failing command fails
# the check and shows everything it printed.
function(run_step out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${text}${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# expect_same(what actual expected): records a failure when the two sorted
# lists differ; finish_checks() reports them together.
set(failures "")
macro(expect_same what actual expected)
  set(_actual ${actual})
  set(_expected ${expected})
  list(SORT _actual)
  list(SORT _expected)
  if(NOT "${_actual}" STREQUAL "${_expected}")
    list(APPEND failures "${what}: found [${_actual}], expected [${_expected}]")
  else()
    message(STATUS "ok: ${what}")
  endif()
endmacro()
macro(finish_checks)
  if(failures)
    list(JOIN failures "\n  " report)
    message(FATAL_ERROR "the install in ${prefix}:\n  ${report}")
  endif()
endmacro()

set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})
run_step(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
expect_same("installed files" "${installed}" "${EXPECTED_FILES}")

foreach(library IN LISTS EXPECTED_SONAMES)
  string(REPLACE "=" ";" pair ${library})
  list(GET pair 0 file)
  list(GET pair 1 soname)
  run_step(dynamic ${READELF} -d ${prefix}/${file})
  set(found "")
  if(dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
    set(found ${CMAKE_MATCH_1})
  endif()
  expect_same("SONAME of ${file}" "${found}" "${soname}")
endforeach()

# The package files locate everything from where they are installed.
set(naming_trees "")
foreach(file IN LISTS installed)
  if(file MATCHES "\\.(cmake|pc|h)$")
    file(READ ${prefix}/${file} text)
    string(REPLACE "${prefix}" "<prefix>" text "${text}")
    if(text MATCHES "${SOURCE_DIR}|${BUILD_DIR}")
      list(APPEND naming_trees ${file})
    endif()
  endif()
endforeach()
expect_same("package files naming the source or build tree" "${naming_trees}" "")

# The installed tool finds the kernel library relative to itself.
if(TOOL)
  run_step(dynamic ${READELF} -d ${prefix}/${BINDIR}/pcxtool)
  set(runpath "")
  if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]+)\\]")
    set(runpath "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  endif()
  expect_same("run path of ${BINDIR}/pcxtool" "${runpath}" "RUNPATH $ORIGIN/../${LIBDIR}")
endif()
finish_checks()

set(consumer ${SCRATCH}/consumer)
set(configure ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DRECORD_LAYOUT=${RECORD_LAYOUT}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run_step(ignored ${configure})
run_step(ignored ${CMAKE_COMMAND} --build ${consumer})
message(STATUS "ok: the consumer project built against ${prefix}")

# pkg-config's flags for pcxfilter alone link a program that calls the
# module's exports (the kernel library comes along through Requires), which
# then saves, describes and loads a page; the installed pcxtool, run with no
# library path and no module named, reads that page.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run_step(flags ${PKG_CONFIG} --cflags --libs pcxfilter)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
  set(direct ${SCRATCH}/direct_calls)
  run_step(ignored ${C_COMPILER} ${c_flags} -std=c99 -pedantic -Wall -Wextra -Werror
           ${DIRECT_SOURCE} ${flags} -o ${direct})
  set(page ${SCRATCH}/direct.pcx)
  run_step(report ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${direct} ${page})
  expect_same("the program linked with pkg-config's flags" "${report}"
              "${page}: 5 x 3, 24 bits per pixel, pixels unchanged\n")
  if(TOOL)
    run_step(report ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=PCXTOOL_MODULE
             ${prefix}/${BINDIR}/pcxtool info ${page})
    string(REGEX MATCH "page 1 of 1: 5 x 3, 24 bits per pixel" found "${report}")
    expect_same("the installed pcxtool on its own" "${found}" "page 1 of 1: 5 x 3, 24 bits per pixel")
  endif()
  finish_checks()
endif()

# The host loads the module the CMake package names, from the prefix.
file(READ ${consumer}/host/pcxhost_module.txt MODULE)
string(FIND "${MODULE}" "${prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "pcxfilter::pcxfilter is ${MODULE}, not a file under ${prefix}")
endif()
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
set(ENV{WINEPATH} ${prefix}/${BINDIR})
set(HOST ${consumer}/host/pcxhost${EXE_SUFFIX})
set(COPY ${SCRATCH}/copy.pcx)
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)
