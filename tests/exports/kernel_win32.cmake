# cmake -DOBJDUMP=i686-w64-mingw32-objdump -DLIBRARY=imgkernel.dll -P kernel_win32.cmake
# imgkernel.dll exports the nine kernel services by their undecorated names
# at the ordinals the module imports them by, and the request builders by
# their plain names.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/interface.cmake)
names_of(services ${KERNEL_SERVICES})

read_pe(${LIBRARY})
expect_same("export directory name" "${PE_NAME}" "imgkernel.dll")
set(offered "")
set(builders "")
foreach(entry IN LISTS PE_EXPORT_NAMES)
  string(REGEX REPLACE "=.*" "" name "${entry}")
  string(REGEX REPLACE "@[0-9]+$" "" bare "${name}")
  if(bare IN_LIST services)
    list(APPEND offered ${entry})
  elseif(name IN_LIST KERNEL_REQUEST_BUILDERS)
    list(APPEND builders ${name})
  endif()
endforeach()
expect_same("kernel services exported, name=ordinal" "${offered}" "${KERNEL_SERVICES}")
expect_same("request builders exported by plain name" "${builders}" "${KERNEL_REQUEST_BUILDERS}")
finish_checks()
