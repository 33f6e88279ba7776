# cmake -DNM=nm -DLIBRARY=libimgkernel.so -P kernel_linux.cmake
# The Linux kernel library defines the nine services as plain (unversioned)
# functions, which is where the module's undefined references resolve, and
# the request builders hosts call.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/interface.cmake)
names_of(services ${KERNEL_SERVICES})

run_tool(lines ${NM} -D --defined-only ${LIBRARY})
set(offered "")
set(builders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ +T +([^ ]+)$" AND CMAKE_MATCH_1 IN_LIST services)
    list(APPEND offered ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[0-9a-fA-F]+ +T +([^ ]+)$" AND CMAKE_MATCH_1 IN_LIST KERNEL_REQUEST_BUILDERS)
    list(APPEND builders ${CMAKE_MATCH_1})
  endif()
endforeach()
expect_same("kernel services defined" "${offered}" "${services}")
expect_same("request builders defined" "${builders}" "${KERNEL_REQUEST_BUILDERS}")
finish_checks()
