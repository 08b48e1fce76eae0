# The module is built as one library per layer, platform < device < media <
# source < plugin, each linking only the layers below it. A layer sees no
# folder but its own and those its libraries bring: every library puts its
# folder on the include path through a root of its own (a directory holding a
# link to the folder), never the source tree itself. An include of a folder
# above therefore does not resolve, and the build stops there.

# fx_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
function(fx_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_SYMLINK ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# Include root and libraries of a layer, applied to the layer itself and to
# the probes that check the layering (tests/layering).
function(fx_layer_context target folder public private)
  fx_include_root(${target} PUBLIC ${folder})
  target_link_libraries(${target} PUBLIC ${public} PRIVATE ${private})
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
  fx_layer_context(${name} ${L_FOLDER} "${L_PUBLIC}" "${L_PRIVATE}")
  set_property(GLOBAL APPEND PROPERTY FX_LAYERS ${name})
  set_property(GLOBAL PROPERTY FX_LAYER_${name}_FOLDER ${L_FOLDER})
  set_property(GLOBAL PROPERTY FX_LAYER_${name}_PUBLIC "${L_PUBLIC}")
  set_property(GLOBAL PROPERTY FX_LAYER_${name}_PRIVATE "${L_PRIVATE}")
endfunction()
