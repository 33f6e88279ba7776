# The main tree's libraries and the test programs of tests/sweep and
# tests/regress, for building this folder on its own.
get_filename_component(PCX_ROOT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/.. ABSOLUTE)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(PCXFILTER_TESTS OFF CACHE BOOL "" FORCE)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_subdirectory(${PCX_ROOT_DIR} main EXCLUDE_FROM_ALL)

enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL)

set(PCX_TEST_TMP ${CMAKE_BINARY_DIR}/testtmp)
file(MAKE_DIRECTORY ${PCX_TEST_TMP})
file(GLOB support_sources CONFIGURE_DEPENDS ${PCX_ROOT_DIR}/tests/support/*.cpp)
add_library(harden_test_support STATIC ${support_sources})
target_include_directories(harden_test_support PUBLIC ${PCX_ROOT_DIR} ${PCX_ROOT_DIR}/tests)
target_link_libraries(harden_test_support PUBLIC imgkernel GTest::gtest)
target_compile_definitions(harden_test_support PUBLIC
  PCX_MODULE_PATH="$<TARGET_FILE:pcxfilter>"
  PCX_CORPUS_DIR="${PCX_ROOT_DIR}/../shared/corpus"
  PCX_TEST_TMP="${PCX_TEST_TMP}")

foreach(name sweep regress)
  file(GLOB sources CONFIGURE_DEPENDS ${PCX_ROOT_DIR}/tests/${name}/*.cpp)
  if(sources)
    add_executable(test_${name} ${sources})
    target_link_libraries(test_${name} PRIVATE harden_test_support GTest::gtest_main pcx_warnings)
    add_dependencies(test_${name} pcxfilter)
    add_test(NAME ${name} COMMAND test_${name})
  endif()
endforeach()
if(TARGET test_regress)
  target_link_libraries(test_regress PRIVATE pcx_fuzz_harness)
  target_compile_definitions(test_regress PRIVATE
    PCX_REGRESS_DIR="${PCX_ROOT_DIR}/tests/regress")
endif()
