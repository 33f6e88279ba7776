# cmake -DOBJDUMP=i686-w64-mingw32-objdump -DLIBRARY=pcxfilter.dll -P module_win32.cmake
# The Win32 module exports exactly its five entry points, undecorated, at
# ordinals 1 and 100 to 103 (2 to 99 empty), and imports the nine kernel
# services from imgkernel.dll by ordinal alone; besides that it needs only
# the system's KERNEL32.dll and msvcrt.dll, no MinGW runtime DLL.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/interface.cmake)
values_of(entry_ordinals ${MODULE_EXPORTS})
values_of(service_ordinals ${KERNEL_SERVICES})

read_pe(${LIBRARY})
expect_same("export directory name" "${PE_NAME}" "pcxfilter.dll")
expect_same("export ordinals in use" "${PE_EXPORTS}" "${entry_ordinals}")
expect_same("forwarded exports" "${PE_FORWARDERS}" "")
expect_same("exports by name" "${PE_EXPORT_NAMES}" "${MODULE_EXPORTS}")

expect_same("imported DLLs" "${PE_IMPORT_DLLS}" "imgkernel.dll;kernel32.dll;msvcrt.dll")
set(kernel_ordinals "")
set(kernel_names "")
foreach(entry IN LISTS PE_IMPORTS_imgkernel.dll)
  string(REGEX MATCH "^(.*)=([0-9]+)$" _ "${entry}")
  list(APPEND kernel_ordinals ${CMAKE_MATCH_2})
  if(NOT CMAKE_MATCH_1 STREQUAL "<none>")
    list(APPEND kernel_names ${CMAKE_MATCH_1})
  endif()
endforeach()
expect_same("imgkernel.dll ordinals imported" "${kernel_ordinals}" "${service_ordinals}")
expect_same("imgkernel.dll imports by name" "${kernel_names}" "")
finish_checks()
