# Each engine folder is a static library that sees only its own headers and
# those of the folders below it: its include path is a directory of links to
# exactly those folders, so an include of a folder above fails to compile.
#
#   xmring_layer(FOLDER SOURCES file... [DEPENDS lower-folder...])
# makes the library xmring_FOLDER, linked to the libraries of DEPENDS.
# Programs and tests use xmring_include_view(TARGET folder...) for theirs.

add_library(xmring_public_header INTERFACE)
target_include_directories(xmring_public_header INTERFACE ${PROJECT_SOURCE_DIR}/include)

function(xmring_folders_below out)
  set(all)
  foreach(dep ${ARGN})
    get_property(below GLOBAL PROPERTY XMRING_LAYER_${dep})
    list(APPEND all ${dep} ${below})
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(xmring_include_view target)
  xmring_folders_below(folders ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/include_views/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${folders})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

function(xmring_layer folder)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target xmring_${folder})
  add_library(${target} STATIC ${L_SOURCES})
  xmring_folders_below(below ${L_DEPENDS})
  set_property(GLOBAL PROPERTY XMRING_LAYER_${folder} ${below})
  xmring_include_view(${target} ${folder} ${L_DEPENDS})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  # The layers also make the installed shared library (cmake/install.cmake),
  # which exports the public API alone.
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_link_libraries(${target} PUBLIC xmring_public_header)
  foreach(dep ${L_DEPENDS})
    target_link_libraries(${target} PUBLIC xmring_${dep})
  endforeach()
endfunction()
