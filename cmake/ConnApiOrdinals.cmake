# The export and import lists of the connectivity library, made from its one
# table of entry points (connapi/Ordinals.inc) for every implementation of the
# library and for the module that imports it. The lists are written at
# configure time and rewritten only when the table or an addition changes.
#
# connapi_exports(<target> [DEF_EXTRA <file>] [SYMBOLS <pattern>...])
#   For a shared library that implements the entry points.
#   Windows: a .def naming the library "ConnAPI.dll" and every entry point by
#   ordinal only (NONAME) under its __stdcall name, then the lines of
#   DEF_EXTRA (the implementation's own exports), added to the sources.
#   POSIX: a version script exporting ConnAPI_N for each ordinal and the
#   SYMBOLS patterns (the implementation's own), and nothing else.
#   Both: CONNAPI_BUILDING_LIBRARY defined for the target's sources, so that
#   connapi/ConnApi.h declares the entry points as exports.
#
# connapi_import_library(<name>)
#   Windows only: an interface library <name> that links the import library of
#   ConnAPI.dll by ordinal only (dlltool -k), whatever an implementation
#   exports by name. On POSIX a user links the implementation by its soname.

set(CONNAPI_ORDINAL_TABLE ${CMAKE_CURRENT_LIST_DIR}/../connapi/Ordinals.inc)
get_filename_component(CONNAPI_ORDINAL_TABLE ${CONNAPI_ORDINAL_TABLE} ABSOLUTE)

# <out>: the rows as "ordinal;bytes" pairs, flattened, in table order.
function(connapi_ordinal_rows out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CONNAPI_ORDINAL_TABLE})
  file(STRINGS ${CONNAPI_ORDINAL_TABLE} lines REGEX "^CONNAPI_ORDINAL\\(")
  set(rows)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^CONNAPI_ORDINAL\\(([0-9]+), *([0-9]+),")
      message(FATAL_ERROR "${CONNAPI_ORDINAL_TABLE}: a row without its ordinal and bytes: ${line}")
    endif()
    list(APPEND rows ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  if(NOT rows)
    message(FATAL_ERROR "${CONNAPI_ORDINAL_TABLE}: no rows")
  endif()
  set(${out} ${rows} PARENT_SCOPE)
endfunction()

# <out>: the EXPORTS lines of a .def, one entry point by ordinal only each.
function(connapi_def_lines out)
  connapi_ordinal_rows(rows)
  set(text "")
  list(LENGTH rows n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET rows ${i} ordinal)
    list(GET rows ${j} bytes)
    string(APPEND text "    ConnAPI_${ordinal}@${bytes} @${ordinal} NONAME\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes content to file unless it holds that already, so that what depends on
# it is not made again at every configure.
function(connapi_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

function(connapi_write_def file heading extra)
  connapi_def_lines(lines)
  set(content "; ${heading}\n; Made from connapi/Ordinals.inc.\nLIBRARY \"ConnAPI.dll\"\nEXPORTS\n${lines}")
  if(extra)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${extra})
    file(READ ${extra} more)
    string(APPEND content "${more}")
  endif()
  connapi_write_if_changed(${file} "${content}")
endfunction()

function(connapi_exports target)
  cmake_parse_arguments(E "" "DEF_EXTRA" "SYMBOLS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/connapi/${target})
  if(E_DEF_EXTRA)
    get_filename_component(E_DEF_EXTRA ${E_DEF_EXTRA} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_compile_definitions(${target} PRIVATE CONNAPI_BUILDING_LIBRARY)
  if(WIN32)
    connapi_write_def(${dir}/ConnAPI.def
      "${target} as ConnAPI.dll: every entry point by ordinal only, under its __stdcall name." "${E_DEF_EXTRA}")
    target_sources(${target} PRIVATE ${dir}/ConnAPI.def)
  else()
    connapi_ordinal_rows(rows)
    set(globals "")
    set(i 0)
    foreach(value IN LISTS rows)
      math(EXPR odd "${i} % 2")
      if(NOT odd)
        string(APPEND globals "    ConnAPI_${value};\n")
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
    foreach(pattern IN LISTS E_SYMBOLS)
      string(APPEND globals "    ${pattern};\n")
    endforeach()
    connapi_write_if_changed(${dir}/exports.map
      "/* ${target}: the entry points of connapi/Ordinals.inc and its own exports, nothing else. */\n{\n  global:\n${globals}  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${dir}/exports.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/exports.map)
  endif()
endfunction()

function(connapi_import_library name)
  if(NOT WIN32)
    message(FATAL_ERROR "connapi_import_library: an import library by ordinal is for Windows only")
  endif()
  add_library(${name} INTERFACE)
  set(def ${CMAKE_BINARY_DIR}/connapi/ConnAPI-import.def)
  set(lib ${CMAKE_BINARY_DIR}/lib/lib${name}.a)
  connapi_write_def(${def}
    "Import library of ConnAPI.dll: every entry point by ordinal only, under its __stdcall name so that the linker finds it."
    "")
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -l ${lib}
    DEPENDS ${def}
    COMMENT "Import library of ConnAPI.dll by ordinal"
    VERBATIM)
  add_custom_target(${name}_lib DEPENDS ${lib})
  target_link_libraries(${name} INTERFACE ${lib})
  add_dependencies(${name} ${name}_lib)
endfunction()
