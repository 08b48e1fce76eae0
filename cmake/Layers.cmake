# The module is built as one library per layer, platform < device < media <
# source < plugin, each linking only the layers below it. A layer sees no
# folder but its own and those its libraries bring: every library puts its
# folder on the include path through a root of its own (a directory holding a
# link to the folder), never the source tree itself. An include of a folder
# above therefore does not resolve, and the build stops there
# (tests/layering shows it).

# fx_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
function(fx_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    # A nested folder (fxhost/base) keeps its path below the root.
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# fx_layer(<name> FOLDER <folder> [OBJECT] [PUBLIC libs...] [PRIVATE libs...])
# PUBLIC: the libraries whose headers the layer's own headers include.
# OBJECT: every object goes into what links the layer, not only those used.
function(fx_layer name)
  cmake_parse_arguments(L "OBJECT" "FOLDER" "PUBLIC;PRIVATE" ${ARGN})
  if(L_OBJECT)
    add_library(${name} OBJECT)
  else()
    add_library(${name} STATIC)
  endif()
  fx_include_root(${name} PUBLIC ${L_FOLDER})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
