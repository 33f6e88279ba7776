# The dynamic interface the checks expect, and helpers to read binutils'
# output. Included by the check scripts.

# The module's entry points and their Win32 export ordinals.
set(MODULE_EXPORTS DllMain=1 fltInfo=100 fltLoad=101 fltSave=102 fltDeletePage=103)
# The kernel services the module calls and their imgkernel.dll ordinals.
set(KERNEL_SERVICES
    kernelOpen=189 kernelClose=188 kernelRead=190 kernelSeek=191 kernelWrite=192
    kernelAlloc=282 kernelFree=283 kernelSetPalette=126 kernelReleaseBitmap=125)
# The kernel's request builders, which hosts call by name.
set(KERNEL_REQUEST_BUILDERS rkInfoRequest rkLoadRequest rkSaveRequest)

# names_of(out pairs...): the names of NAME=VALUE pairs, sorted.
function(names_of out)
  set(names "")
  foreach(pair IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" name "${pair}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# values_of(out pairs...): the values of NAME=VALUE pairs, sorted as numbers.
function(values_of out)
  set(values "")
  foreach(pair IN LISTS ARGN)
    string(REGEX REPLACE ".*=" "" value "${pair}")
    list(APPEND values ${value})
  endforeach()
  list(SORT values COMPARE NATURAL)
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# run_tool(out command...): the command's standard output split into lines;
# a failing command fails the check.
function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${errors}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# expect_same(what actual expected): records a failure when the two sorted
# lists differ; failures are reported together by finish_checks().
set(CHECK_FAILURES "")
macro(expect_same what actual expected)
  set(_actual ${actual})
  set(_expected ${expected})
  list(SORT _actual COMPARE NATURAL)
  list(SORT _expected COMPARE NATURAL)
  if(NOT "${_actual}" STREQUAL "${_expected}")
    list(APPEND CHECK_FAILURES "${what}: found [${_actual}], expected [${_expected}]")
  else()
    message(STATUS "ok: ${what}: ${_actual}")
  endif()
endmacro()

macro(finish_checks)
  if(CHECK_FAILURES)
    list(JOIN CHECK_FAILURES "\n  " report)
    message(FATAL_ERROR "${LIBRARY}:\n  ${report}")
  endif()
endmacro()

# read_pe(library): reads `objdump -p` of a PE file into
#   PE_NAME            the name in its export directory
#   PE_EXPORTS         ordinals of the export address table's entries
#   PE_FORWARDERS      ordinals whose entries forward elsewhere
#   PE_EXPORT_NAMES    NAME=ORDINAL for each entry of the name table
#   PE_IMPORT_DLLS     the DLLs it imports from, lower case
#   PE_IMPORTS_<dll>   for each, NAME=HINT_OR_ORDINAL; NAME is <none> for an
#                      import by ordinal alone
macro(read_pe library)
  run_tool(_lines ${OBJDUMP} -p ${library})
  set(PE_NAME "")
  set(PE_EXPORTS "")
  set(PE_FORWARDERS "")
  set(PE_EXPORT_NAMES "")
  set(PE_IMPORT_DLLS "")
  set(_base 0)
  set(_section "")
  set(_dll "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^The Import Tables")
      set(_section imports)
    elseif(_line MATCHES "^The Export Tables")
      set(_section exports)
    elseif(_line MATCHES "^(PE File Base Relocations|The Function Table|There is)")
      set(_section "")
    elseif(_section STREQUAL "imports")
      if(_line MATCHES "DLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" _dll)
        list(APPEND PE_IMPORT_DLLS ${_dll})
        set(PE_IMPORTS_${_dll} "")
      elseif(_dll AND _line MATCHES "^\t[0-9a-f]+\t +([0-9]+) +([^ ]+)")
        list(APPEND PE_IMPORTS_${_dll} "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
      endif()
    elseif(_section STREQUAL "exports")
      if(_line MATCHES "^Name[ \t]+[0-9a-f]+ (.+)$")
        set(PE_NAME ${CMAKE_MATCH_1})
      elseif(_line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
        set(_base ${CMAKE_MATCH_1})
      elseif(_line MATCHES "^\t\\[ *[0-9]+\\] \\+base\\[ *([0-9]+)\\] [0-9a-f]+ (Export|Forwarder) RVA")
        list(APPEND PE_EXPORTS ${CMAKE_MATCH_1})
        if(CMAKE_MATCH_2 STREQUAL "Forwarder")
          list(APPEND PE_FORWARDERS ${CMAKE_MATCH_1})
        endif()
      elseif(_line MATCHES "^\t\\[ *([0-9]+)\\] ([^ ]+)$")
        math(EXPR _ordinal "${CMAKE_MATCH_1} + ${_base}")
        list(APPEND PE_EXPORT_NAMES "${CMAKE_MATCH_2}=${_ordinal}")
      endif()
    endif()
  endforeach()
endmacro()
