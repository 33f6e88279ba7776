# How ctest runs our programs. On Linux they run as they are. The Win32
# build's programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a Wine
# prefix of the build's own, which the test wine_prefix creates once before
# any program needs it; with no display and the .NET and HTML engines
# disabled, Wine never opens a dialog or waits for input.
set(PCX_TEST_ENVIRONMENT "")
if(PCX_WIN32)
  set(PCX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the Win32 tests run in")
  set(PCX_TEST_ENVIRONMENT
      WINEPREFIX=${PCX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=)
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_COMMAND} -DPREFIX=${PCX_WINEPREFIX}
                   -P ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
endif()

# Registers test NAME running COMMAND..., a program target of ours (ctest
# puts the emulator in front on Win32) or any other command line.
function(pcx_program_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PCX_TEST_ENVIRONMENT}" TIMEOUT 600)
  if(PCX_WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
