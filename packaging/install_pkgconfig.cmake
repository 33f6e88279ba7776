# Run by `cmake --install` (and CPack): writes pcxfilter.pc and imgkernel.pc
# for the prefix being installed into (or, relocatable, for wherever they
# end up) and installs them under <libdir>/pkgconfig. The install(CODE)
# before it sets the PCX_PC_* values.
if(PCX_PC_RELOCATABLE)
  # From <libdir>/pkgconfig back up to the prefix.
  string(REGEX REPLACE "[^/]+" ".." up "${PCX_PC_LIBDIR}/pkgconfig")
  set(PCX_PC_PREFIX "\${pcfiledir}/${up}")
else()
  set(PCX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(name pcxfilter imgkernel)
  configure_file(${PCX_PC_TEMPLATES}/${name}.pc.in ${PCX_PC_OUTPUT}/${name}.pc @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PCX_PC_LIBDIR}/pkgconfig"
       TYPE FILE FILES ${PCX_PC_OUTPUT}/${name}.pc)
endforeach()
