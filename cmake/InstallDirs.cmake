# Where an installed tree keeps its parts (see cmake/Install.cmake). Set before
# the folders are added, since fxhost finds the module from its own folder.
include(GNUInstallDirs)
if(WIN32)
  set(FX_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(FX_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/duzazi)
endif()
set(FX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/duzazi)
set(FX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/duzazi)
