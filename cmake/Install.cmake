# What `cmake --install` lays out, and the stripped module it ships.
#
# POSIX (prefix /usr or any other):
#   bin/fxhost
#   lib/duzazi/DUZAZIduduzi.zyn, libConnAPI.so     the module finds the library beside it
#   lib/duzazi/gphoto2/libConnAPI.so                the library over libgphoto2 (fxhost --library gphoto2)
#   lib/duzazi/.debug/DUZAZIduduzi.zyn.debug        its debug information
#   include/duzazi/host/*.h                         the host interfaces
#   lib/cmake/duzazi/                               find_package(duzazi) for a host project
#   share/duzazi/demo/farm/                         the demo phones
#   share/doc/duzazi/                               the READMEs
#   share/man/man1/fxhost.1.gz                      fxhost's man page
#   share/bash-completion/completions/fxhost        its completions: bash,
#   share/zsh/vendor-completions/_fxhost            zsh
#   share/fish/vendor_completions.d/fxhost.fish     and fish
# Windows: the programs and DLLs in bin/, the rest as above.
include(CMakePackageConfigHelpers)

# The shipped module: stripped, its debug information in a file of its own that
# a debugger finds through the link kept in the module. The build tree's module
# keeps its symbols for the tests.
find_program(FX_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
set(FX_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)
set(FX_SHIP_MODULE ${FX_SHIP_DIR}/DUZAZIduduzi.zyn)
set(FX_SHIP_DEBUG ${FX_SHIP_DIR}/.debug/DUZAZIduduzi.zyn.debug)
if(FX_OBJCOPY)
  add_custom_command(
    OUTPUT ${FX_SHIP_MODULE} ${FX_SHIP_DEBUG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FX_SHIP_DIR}/.debug
    COMMAND ${FX_OBJCOPY} --only-keep-debug $<TARGET_FILE:DUZAZIduduzi> ${FX_SHIP_DEBUG}
    COMMAND ${FX_OBJCOPY} --strip-debug --strip-unneeded $<TARGET_FILE:DUZAZIduduzi> ${FX_SHIP_MODULE}
    # The link names the file alone; the debugger looks beside the module and in .debug/.
    COMMAND ${CMAKE_COMMAND} -E chdir ${FX_SHIP_DIR}/.debug
            ${FX_OBJCOPY} --add-gnu-debuglink=DUZAZIduduzi.zyn.debug ${FX_SHIP_MODULE}
    DEPENDS DUZAZIduduzi
    COMMENT "Stripped module with its debug information apart")
  add_custom_target(fx_ship_module ALL DEPENDS ${FX_SHIP_MODULE} ${FX_SHIP_DEBUG})
  install(PROGRAMS ${FX_SHIP_MODULE} DESTINATION ${FX_INSTALL_MODULEDIR} COMPONENT runtime)
  install(FILES ${FX_SHIP_DEBUG} DESTINATION ${FX_INSTALL_MODULEDIR}/.debug COMPONENT runtime)
else()
  message(WARNING "objcopy not found: the module is installed with its debug information")
  install(TARGETS DUZAZIduduzi LIBRARY DESTINATION ${FX_INSTALL_MODULEDIR} RUNTIME DESTINATION ${FX_INSTALL_MODULEDIR}
          COMPONENT runtime)
endif()

# The simulator as the connectivity library, beside the module.
install(TARGETS ConnAPI
        LIBRARY DESTINATION ${FX_INSTALL_MODULEDIR} COMPONENT runtime
        RUNTIME DESTINATION ${FX_INSTALL_MODULEDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)

# The library over libgphoto2, apart: it takes the simulator's place only when
# a host loads it first (fxhost --library gphoto2) or LD_LIBRARY_PATH names it.
if(TARGET ConnAPI_gphoto2)
  install(TARGETS ConnAPI_gphoto2 LIBRARY DESTINATION ${FX_INSTALL_MODULEDIR}/gphoto2 COMPONENT runtime)
endif()

if(TARGET fxhost)
  install(TARGETS fxhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/ship/demo/farm DESTINATION ${FX_INSTALL_DATADIR}/demo COMPONENT runtime)
endif()
# Where man, bash-completion, zsh and fish look for what packages bring.
if(TARGET fxhost_docs)
  set(FX_DOCS ${CMAKE_BINARY_DIR}/doc)
  install(FILES ${FX_DOCS}/fxhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${FX_DOCS}/fxhost.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME fxhost COMPONENT runtime)
  install(FILES ${FX_DOCS}/_fxhost DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT runtime)
  install(FILES ${FX_DOCS}/fxhost.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d
          COMPONENT runtime)
endif()

# The host interfaces, as an interface library a host project links:
#   find_package(duzazi 1.0 REQUIRED)
#   target_link_libraries(myhost PRIVATE duzazi::host)
add_library(fx_host_interfaces INTERFACE)
add_library(duzazi::host ALIAS fx_host_interfaces)
set_target_properties(fx_host_interfaces PROPERTIES EXPORT_NAME host)
target_include_directories(fx_host_interfaces INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/duzazi>)
target_compile_features(fx_host_interfaces INTERFACE cxx_std_17)
install(TARGETS fx_host_interfaces EXPORT duzaziTargets COMPONENT development)
# Every header of host/, so that what moves there later ships too.
install(DIRECTORY host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/duzazi/host COMPONENT development
        FILES_MATCHING PATTERN "*.h")
install(EXPORT duzaziTargets NAMESPACE duzazi:: DESTINATION ${FX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/duzaziConfig.cmake.in
  ${CMAKE_BINARY_DIR}/duzaziConfig.cmake INSTALL_DESTINATION ${FX_INSTALL_CMAKEDIR}
  PATH_VARS FX_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/duzaziConfigVersion.cmake COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/duzaziConfig.cmake ${CMAKE_BINARY_DIR}/duzaziConfigVersion.cmake
        DESTINATION ${FX_INSTALL_CMAKEDIR} COMPONENT development)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES connsim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.connsim.md COMPONENT runtime)
